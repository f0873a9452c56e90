#include "tool_run.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvane::test {

std::filesystem::path built_tool(const std::string& name) {
  return std::filesystem::path(QUORVANE_TEST_BINARY_DIR) / name;
}

namespace {

// The words of a command line, and the argv that points into them.
class Argv {
 public:
  Argv(const std::string& program, const std::vector<std::string>& args) : words_{program} {
    words_.insert(words_.end(), args.begin(), args.end());
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
  }
  char* const* get() const { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

// Appends what fd gives to text until it holds wanted, or until the end of what fd gives
// (wanted empty). Returns: false when fd ended first. A terminal whose other side has closed
// answers EIO: that is its end.
bool read_until(int fd, std::string& text, const std::string& wanted, size_t from) {
  char buffer[4096];
  while (wanted.empty() || text.find(wanted, from) == std::string::npos) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
      text.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      return false;
  }
  return true;
}

int exit_status(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ToolRun run_tool(const std::string& name, const std::vector<std::string>& args,
                 const std::optional<std::string>& input) {
  return run_program(built_tool(name).string(), args, input);
}

std::optional<ToolRun> run_with_scratch_etc(const std::filesystem::path& scratch,
                                            const std::string& script,
                                            const std::vector<std::string>& args) {
  const std::filesystem::path upper = scratch / "etc-upper", work = scratch / "etc-work";
  std::filesystem::create_directories(upper);
  std::filesystem::create_directories(work);
  const std::string namespaced = R"(upper=$1 work=$2
shift 2
{ mount --make-rprivate / &&
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$upper,workdir=$work" /etc &&
  mount -t tmpfs -o mode=755 tmpfs /run; } 2>/dev/null || exit 99
)" + script;
  std::vector<std::string> words = {"--mount", "sh",           "-c",         namespaced,
                                    "sh",      upper.string(), work.string()};
  words.insert(words.end(), args.begin(), args.end());
  ToolRun run = run_program("unshare", words);
  if (run.status == 99 || (run.status == 1 && run.output.find("unshare:") == 0))
    return std::nullopt;
  return run;
}

ToolRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::optional<std::string>& input) {
  Argv argv(program, args);

  int pipe_fds[2];
  int input_fds[2] = {-1, -1};
  if (pipe(pipe_fds) != 0 || (input && pipe(input_fds) != 0))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  if (input) {
    posix_spawn_file_actions_addclose(&actions, input_fds[1]);
    posix_spawn_file_actions_adddup2(&actions, input_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, input_fds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  pid_t child = 0;
  int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.get(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (input) close(input_fds[0]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    if (input) close(input_fds[1]);
    throw std::runtime_error("cannot start " + program);
  }
  // Written from a thread of its own, so that a tool that writes much before it reads cannot
  // stall on a full pipe. A tool that stops reading early ends the writes with EPIPE.
  std::thread writer;
  if (input)
    writer = std::thread([fd = input_fds[1], text = *input] {
      signal(SIGPIPE, SIG_IGN);
      for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });

  ToolRun run{0, {}};
  read_until(pipe_fds[0], run.output, "", 0);
  close(pipe_fds[0]);
  if (writer.joinable()) writer.join();
  run.status = exit_status(child);
  return run;
}

TerminalRun run_tool_on_terminal(const std::string& name, const std::vector<std::string>& args,
                                 const std::vector<Turn>& dialogue) {
  std::string program = built_tool(name).string();
  Argv argv(program, args);
  int terminal = -1;
  pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child < 0) throw std::runtime_error("cannot make a pseudo-terminal");
  if (child == 0) {
    execve(program.c_str(), argv.get(), environ);
    _exit(127);
  }
  TerminalRun run{0, {}};
  size_t seen = 0;
  for (const Turn& turn : dialogue) {
    if (!read_until(terminal, run.screen, turn.prompt, seen)) break;
    seen = run.screen.find(turn.prompt, seen) + turn.prompt.size();
    if (write(terminal, turn.keys.data(), turn.keys.size()) < 0) break;
  }
  read_until(terminal, run.screen, "", 0);
  run.status = exit_status(child);
  termios settings{};
  run.echo_after = tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  close(terminal);
  return run;
}

}  // namespace quorvane::test
