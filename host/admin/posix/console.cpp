// quorvane-host's terminal on POSIX: termios for the password prompt.
#include "admin/console.hpp"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <iostream>

namespace quorvane::host::console {
namespace {

// Echo off on the terminal while a password is typed, and back on whichever way the tool goes
// on: a return, an exception, or a signal that ends it.
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (tcgetattr(fd, &saved_) != 0) return;
    fd_ = fd;
    struct sigaction restore {};
    restore.sa_handler = &RestoreAndEnd;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &restore, &previous_[i]);
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter key still ends the line on the screen
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    fd_ = -1;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  static constexpr std::array<int, 4> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

  static void RestoreAndEnd(int signal) {
    tcsetattr(fd_, TCSANOW, &saved_);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }

  // One terminal at a time: the signal handler needs them.
  static inline int fd_ = -1;
  static inline termios saved_{};
  std::array<struct sigaction, kSignals.size()> previous_{};
};

}  // namespace

void use_byte_streams() {}  // POSIX streams are bytes already

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool input_is_terminal() {
  return isatty(STDIN_FILENO);
}

std::string ask_without_echo(const char* prompt) {
  EchoOff quiet(STDIN_FILENO);
  std::cerr << prompt << std::flush;
  std::string line;
  std::getline(std::cin, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

std::string host_name() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name[0] ? name : "localhost";
}

}  // namespace quorvane::host::console
