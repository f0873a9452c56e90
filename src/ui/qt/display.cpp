/*
 * Finds a Qt platform that can start by probing from outside Qt: first for the plugin file on
 * disk, then, for X11 and Wayland, with a trial connection to the display. ChoosePlatform takes
 * its candidates from the environment and passes them in order to Unusable, which returns either a
 * reason against the entry or nothing. The first entry without a reason wins; otherwise the
 * collected reasons become the error's text. Each trial connection is closed again at once, so an
 * answer holds only for the moment of the call.
 */
#include "display.hpp"

#include <quorvane/error.hpp>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane::ui {
namespace {

constexpr const char* kSource = "Quorvane.Window";

// An unset variable and an empty one both give an empty string, so callers need only test empty().
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Drops empty parts: "xcb;;wayland" gives two entries, and an empty text gives none, which
// ChoosePlatform takes as no platform requested.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool PluginInstalled(const std::string& platform) {
  std::vector<std::string> files = {"libq" + platform + ".so"};
  // Both Wayland plugins answer to the key "wayland".
  if (platform == "wayland") files = {"libqwayland-generic.so", "libqwayland-egl.so"};
  std::vector<std::string> dirs = split(env("QT_PLUGIN_PATH"), ':');
  dirs.push_back(QUORVANE_QT_PLUGIN_DIR);
  // With an error code, exists() returns false for a directory it cannot examine instead of
  // throwing, and the search goes on.
  std::error_code ignored;
  for (const std::string& dir : dirs)
    for (const std::string& file : files)
      if (std::filesystem::exists(std::filesystem::path(dir) / "platforms" / file, ignored))
        return true;
  return false;
}

bool XDisplayAnswers() {
  // xcb_connect returns a connection object even when it fails, so the result must be tested with
  // xcb_connection_has_error and released in either case. The null name makes it read DISPLAY.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
      xcb_connect(nullptr, nullptr), &xcb_disconnect);
  return xcb_connection_has_error(connection.get()) == 0;
}

class UnixSocket {
 public:
  UnixSocket() : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~UnixSocket() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor twice.
  UnixSocket(const UnixSocket&) = delete;
  UnixSocket& operator=(const UnixSocket&) = delete;
  int fd() const noexcept { return fd_; }

 private:
  int fd_;
};

bool WaylandDisplayAnswers() {
  std::string name = env("WAYLAND_DISPLAY");
  if (name.empty()) name = "wayland-0";  // the client library's own default
  std::string path = name;
  if (name.front() != '/') {
    std::string runtime_dir = env("XDG_RUNTIME_DIR");
    if (runtime_dir.empty()) return false;
    path = runtime_dir + "/" + name;
  }
  sockaddr_un address{};
  // A path that exactly fills sun_path is refused too, since the zeroed address must keep one byte
  // for the terminating null.
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());

  UnixSocket endpoint;
  return endpoint.fd() >= 0 &&
         connect(endpoint.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

// The platform's name in lower case, without the options after ':'.
std::string PlatformName(const std::string& entry) {
  std::string name = entry.substr(0, entry.find(':'));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

// Why the platform (an entry of QT_QPA_PLATFORM, options after ':' included) cannot be used, or
// nothing when it can.
std::optional<std::string> Unusable(const std::string& entry) {
  std::string name = PlatformName(entry);
  // Variants such as "wayland-egl" share the plugin check and the socket probe of "wayland";
  // messages keep the name as it was given.
  std::string plugin = name.starts_with("wayland") ? "wayland" : name;
  if (!PluginInstalled(plugin)) return "未安装窗口平台插件“" + name + "”";
  if (name == "xcb") {
    std::string display = env("DISPLAY");
    if (display.empty()) return std::string("未设置 DISPLAY");
    if (!XDisplayAnswers()) return "无法连接到 X 显示“" + display + "”";
  } else if (plugin == "wayland" && !WaylandDisplayAnswers()) {
    return "无法连接到 Wayland 显示“" + env("WAYLAND_DISPLAY") + "”";
  }
  return std::nullopt;
}

}  // namespace

std::string ChoosePlatform() {
  std::vector<std::string> candidates = split(env("QT_QPA_PLATFORM"), ';');
  if (candidates.empty()) {
    if (env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty())
      throw Error(
          QV_E_WINDOW, kSource,
          "没有可用的显示：未设置 DISPLAY、WAYLAND_DISPLAY 或 QT_QPA_PLATFORM，无法显示窗口。");
    if (!env("WAYLAND_DISPLAY").empty()) candidates.push_back("wayland");
    if (!env("DISPLAY").empty()) candidates.push_back("xcb");
  }
  std::string reasons;
  for (const std::string& candidate : candidates) {
    std::optional<std::string> why = Unusable(candidate);
    if (!why) return candidate;
    reasons += (reasons.empty() ? "" : "；") + *why;
  }
  throw Error(QV_E_WINDOW, kSource, "无法显示窗口：" + reasons + "。");
}

// Works by exclusion: a platform name not listed here counts as visible. "offscreen:x" is cut to
// "offscreen" and gives false.
bool ShowsToAPerson(const std::string& platform) {
  std::string name = PlatformName(platform);
  return name != "offscreen" && name != "minimal" && name != "minimalegl";
}

}  // namespace quorvane::ui
