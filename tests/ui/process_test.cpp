// The windows in processes of their own: with no display, on screens of other dpi, on a real X
// server (Xvfb), at the end of the process, and as the images of quorvane preview-windows.
#include "support/test_support.hpp"

#include <QColor>
#include <QImage>
#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvane {
namespace {

using test::TempDir;

struct Env {
  const char* name;
  std::optional<std::string> value;  // nullopt: removed
};

// A child process with its standard input and output on pipes; killed if still running at the end.
class Process {
 public:
  enum class Read {
    Output,            // standard output; standard error goes where the test's goes
    Errors,            // standard error; standard output is discarded
    ErrorsOnTerminal,  // standard error on a terminal that passes bytes unchanged; standard
                       // output is discarded
    Quiet              // standard output; standard error is discarded
  };

  Process(const std::vector<std::string>& argv, const std::vector<Env>& changes,
          Read read = Read::Output) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const Env& change : changes) {
      if (change.value)
        env[change.name] = *change.value;
      else
        env.erase(change.name);
    }
    std::vector<std::string> env_entries;
    for (const auto& [name, value] : env) env_entries.push_back(name + "=" + value);
    std::vector<char*> envp, args;
    for (std::string& entry : env_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string& arg : argv_copy) args.push_back(arg.data());
    args.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (read == Read::ErrorsOnTerminal)
      OpenTerminal(out);
    else if (pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    const bool errors = read == Read::Errors || read == Read::ErrorsOnTerminal;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], errors ? 2 : 1);
    if (read != Read::Output)
      posix_spawn_file_actions_addopen(&actions, errors ? 1 : 2, "/dev/null", O_WRONLY, 0);
    int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (failed) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
    }
  }

  ~Process() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The next line of output, without its line feed; nothing at the end of the output.
  std::optional<std::string> ReadLine() {
    for (;;) {
      if (size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      char buffer[4096];
      ssize_t n = read(out_, buffer, sizeof(buffer));
      if (n <= 0) return std::nullopt;
      output_.append(buffer, static_cast<size_t>(n));
      pending_.append(buffer, static_cast<size_t>(n));
    }
  }

  void WriteLine(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads the output to its end and waits: the exit status, or 128 + the signal that ended it.
  int Wait() {
    while (ReadLine()) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& output() const { return output_; }

 private:
  // A pseudo-terminal: ends[0] the side the test reads, ends[1] the child's. Raw, so that the
  // terminal adds no carriage return of its own to a line feed.
  static void OpenTerminal(int ends[2]) {
    ends[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ends[0] < 0 || grantpt(ends[0]) != 0 || unlockpt(ends[0]) != 0)
      throw std::runtime_error("no pseudo-terminal");
    ends[1] = open(ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios mode{};
    if (ends[1] < 0 || tcgetattr(ends[1], &mode) != 0)
      throw std::runtime_error("no pseudo-terminal");
    cfmakeraw(&mode);
    if (tcsetattr(ends[1], TCSANOW, &mode) != 0) throw std::runtime_error("no pseudo-terminal");
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string output_;
  std::string pending_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const std::vector<Env> kNoDisplay = {{"DISPLAY", std::nullopt},
                                     {"WAYLAND_DISPLAY", std::nullopt},
                                     {"QT_QPA_PLATFORM", std::nullopt}};

std::vector<Env> NoDisplayBut(std::vector<Env> changes) {
  std::vector<Env> env = kNoDisplay;
  env.insert(env.end(), changes.begin(), changes.end());
  return env;
}

// An X display number nothing listens on.
std::string SilentXDisplay() {
  for (int n = 4711;; ++n)
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return ":" + std::to_string(n);
}

struct NoDisplayCase {
  const char* name;
  std::vector<Env> env;
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) {
  *os << c.name;
}

class NoDisplay : public testing::TestWithParam<NoDisplayCase> {};

// Nothing closes a report that opens: a platform without a screen for a person counts as no
// display, or the call would wait for good.
TEST_P(NoDisplay, AReportFailsWithAWindowErrorAndTheProcessGoesOn) {
  Process probe({QUORVANE_UI_PROBE, "unwatched", "m"}, GetParam().env);
  ASSERT_EQ(probe.Wait(), 0) << probe.output();
  std::vector<std::string> lines = Lines(probe.output());
  ASSERT_EQ(lines.size(), 2u) << probe.output();
  EXPECT_TRUE(lines[0].starts_with("error -300 Quorvane.Window ")) << lines[0];
  EXPECT_GT(lines[0].size(), std::string("error -300 Quorvane.Window ").size());
  EXPECT_EQ(lines[1], "alive");
}

INSTANTIATE_TEST_SUITE_P(
    Environments, NoDisplay,
    testing::Values(
        NoDisplayCase{"NothingSet", kNoDisplay},
        NoDisplayCase{"XDisplayNothingListensOn", NoDisplayBut({{"DISPLAY", SilentXDisplay()}})},
        NoDisplayCase{"X11AskedForWithoutDisplay", NoDisplayBut({{"QT_QPA_PLATFORM", "xcb"}})},
        NoDisplayCase{"WaylandSocketMissing",
                      NoDisplayBut({{"WAYLAND_DISPLAY", "quorvane-no-such-socket"}})},
        NoDisplayCase{"PlatformNotInstalled",
                      NoDisplayBut({{"QT_QPA_PLATFORM", "quorvane-no-such-platform"}})},
        NoDisplayCase{"OffscreenPlatform", NoDisplayBut({{"QT_QPA_PLATFORM", "offscreen"}})},
        NoDisplayCase{"MinimalPlatform", NoDisplayBut({{"QT_QPA_PLATFORM", "minimal"}})},
        NoDisplayCase{"FallbackToOffscreen", NoDisplayBut({{"QT_QPA_PLATFORM", "xcb;offscreen"}})}),
    [](const testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.name); });

TEST(PlatformChoice, APlatformListFallsBackToAnEntryThatWorks) {
  Process probe({QUORVANE_UI_PROBE, "report", "m"},
                NoDisplayBut({{"QT_QPA_PLATFORM", "xcb;offscreen"}}));
  ASSERT_EQ(probe.Wait(), 0) << probe.output();
  EXPECT_EQ(Lines(probe.output()), (std::vector<std::string>{"shown m\\r\\r", "alive"}));
}

TEST(PlatformChoice, AHostWhoseQtApplicationHasNoWidgetsGetsAWindowError) {
  Process probe({QUORVANE_UI_PROBE, "core-host"}, {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_EQ(probe.Wait(), 0) << probe.output();
  std::vector<std::string> lines = Lines(probe.output());
  ASSERT_EQ(lines.size(), 2u) << probe.output();
  EXPECT_TRUE(lines[0].starts_with("error -300 Quorvane.Window ")) << lines[0];
  EXPECT_EQ(lines[1], "alive");
}

TEST(ProblemPresenter, NeedsNoDisplay) {
  Process probe({QUORVANE_UI_PROBE, "present", "m1", "m2"}, kNoDisplay);
  ASSERT_EQ(probe.Wait(), 0) << probe.output();
  EXPECT_EQ(Lines(probe.output()), (std::vector<std::string>{"presented m1\\rm2\\r\\r", "alive"}));
}

// The main thread ends the process in both; in the second it never called the component.
struct EndCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class EndOfProcess : public testing::TestWithParam<EndCase> {};

TEST_P(EndOfProcess, LeavingWithTheWaitWindowShownAndNoShutdownEndsCleanly) {
  std::vector<std::string> args = {QUORVANE_UI_PROBE, "leave-open"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  Process probe(args, {{"QT_QPA_PLATFORM", "offscreen"}});
  EXPECT_EQ(probe.Wait(), 0) << probe.output();
  EXPECT_EQ(Lines(probe.output()), std::vector<std::string>{"leaving"});
}

INSTANTIATE_TEST_SUITE_P(Callers, EndOfProcess,
                         testing::Values(EndCase{"MainThread", {}},
                                         EndCase{"WorkerThread", {"worker"}}),
                         [](const testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

// Sizes read by the probe: "name x y width height".
std::map<std::string, QRect> ProbeGeometry(const std::vector<Env>& env, int* font_pixels) {
  Process probe({QUORVANE_UI_PROBE, "geometry"}, env);
  EXPECT_EQ(probe.Wait(), 0) << probe.output();
  std::map<std::string, QRect> rects;
  for (const std::string& line : Lines(probe.output())) {
    std::istringstream in(line);
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    in >> name >> x;
    if (name == "font_pixels") {
      *font_pixels = x;
      continue;
    }
    in >> y >> width >> height;
    rects[name] = QRect(x, y, width, height);
  }
  return rects;
}

struct DpiCase {
  int dpi;
  QSize report;
  QRect text_box;
  QRect button;
  QSize wait;
  int font_pixels;
};

void PrintTo(const DpiCase& c, std::ostream* os) {
  *os << c.dpi << " dpi";
}

class ScreenDpi : public testing::TestWithParam<DpiCase> {};

TEST_P(ScreenDpi, WindowsKeepTheirProportions) {
  TempDir dir;
  std::ofstream(dir / "screen.json")
      << R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": 2000, "height": 1600, "logicalDpi": )"
      << GetParam().dpi << R"(, "logicalBaseDpi": )" << GetParam().dpi << R"(, "dpr": 1}]})";
  int font_pixels = 0;
  std::map<std::string, QRect> rects =
      ProbeGeometry({{"QT_QPA_PLATFORM", "offscreen:configfile=" + (dir / "screen.json").string()}},
                    &font_pixels);

  EXPECT_EQ(rects["frmDisplay"].size(), GetParam().report);
  EXPECT_EQ(rects["txtDisplay"], GetParam().text_box);
  EXPECT_EQ(rects["cmdOk"], GetParam().button);
  EXPECT_EQ(rects["frmWait"].size(), GetParam().wait);
  EXPECT_EQ(font_pixels, GetParam().font_pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ScreenDpi,
    testing::Values(DpiCase{96, {366, 258}, {6, 9, 352, 208}, {288, 225, 73, 25}, {318, 41}, 12},
                    DpiCase{144, {549, 387}, {9, 14, 528, 312}, {432, 338, 110, 38}, {478, 63}, 18},
                    DpiCase{
                        192, {732, 516}, {12, 18, 704, 416}, {576, 450, 146, 50}, {636, 82}, 24}),
    [](const testing::TestParamInfo<DpiCase>& info) {
      return std::to_string(info.param.dpi) + "Dpi";
    });

// How many different colours an image has, up to limit.
size_t Colours(const QImage& image, size_t limit) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height() && colours.size() < limit; ++y)
    for (int x = 0; x < image.width() && colours.size() < limit; ++x)
      colours.insert(image.pixel(x, y));
  return colours.size();
}

TEST(PreviewWindows, WritesBothWindowsAsImagesThatShowSomething) {
  TempDir dir;
  Process tool({QUORVANE_TOOL, "preview-windows", (dir / "shots").string(), "客户“甲”的名称超长"},
               {{"QT_QPA_PLATFORM", "offscreen"}});
  ASSERT_EQ(tool.Wait(), 0);

  struct Shot {
    const char* file;
    QSize size;
  };
  for (const Shot& shot : {Shot{"frmDisplay.png", {366, 258}}, Shot{"frmWait.png", {318, 41}}}) {
    QImage image(QString::fromStdString((dir / "shots" / shot.file).string()));
    ASSERT_FALSE(image.isNull()) << shot.file;
    EXPECT_EQ(image.size(), shot.size) << shot.file;
    EXPECT_GE(Colours(image, 16), 16u) << shot.file;  // text drawn on a background
  }
}

TEST(ToolCall, ProblemsToStderrPrintsTheReportInsteadOfOpeningAWindow) {
  test::TestRegistry registry;
  test::AccountDatabase account(test::Backend::SQLite);
  test::TestHost host(account);
  std::string too_long;  // 52 bytes in code page 936, two more than a name may have
  for (int i = 0; i < 26; ++i) too_long += "名";
  account.execute("INSERT INTO customer (cCusCode, cCusName, cCusAbbName) VALUES (?, ?, ?)",
                  {"C001", too_long, "abbr"});

  // No display: a window would fail the call.
  auto report_on = [&](Process::Read errors) {
    Process tool({QUORVANE_TOOL, "call", "--problems-to-stderr", "GetCustomer",
                  test::TestHost::login_xml(), "abbr"},
                 kNoDisplay, errors);
    EXPECT_EQ(tool.Wait(), 0) << tool.output();
    return tool.output();
  };
  // A pipe gets the window's text exactly: every message, and the list's empty end, followed by
  // a carriage return alone.
  const std::string piped = report_on(Process::Read::Errors);
  EXPECT_NE(piped.find(too_long), std::string::npos) << piped;
  EXPECT_TRUE(piped.ends_with("\r\r")) << piped;
  EXPECT_EQ(piped.find('\n'), std::string::npos) << piped;
  // On a terminal a line feed follows each carriage return, so that no line overwrites another.
  std::string shown;
  for (char c : piped) shown += c == '\r' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(report_on(Process::Read::ErrorsOnTerminal), shown);
}

TEST(ToolCall, AReplyManyTimesAPipesSizeReachesAPipeAndAFileWhole) {
  test::TestRegistry registry;
  test::AccountDatabase account(test::Backend::SQLite);
  test::TestHost host(account);
  constexpr int kCustomers = 30000;  // a reply of about 7 MB
  account.execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(kCustomers - 1) +
      ") INSERT INTO customer (cCusCode, cCusName) SELECT printf('C%05d', i), '客户' || i FROM n");
  std::string expected = "<Doc><ReturnValue>";
  for (int i = 0; i < kCustomers; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "C%05d", i);
    expected += std::string("<Records><Code>") + code + "</Code><Name>客户" + std::to_string(i) +
                "</Name><Abbreviation></Abbreviation><Bank></Bank><Account></Account>"
                "<Address></Address><Phone></Phone><Fax></Fax><Handset></Handset><Email></Email>"
                "<GUID></GUID></Records>";
  }
  expected += "</ReturnValue></Doc>\n";

  // Into a pipe, read while the tool writes.
  Process piped({QUORVANE_TOOL, "call", "GetCustomers", test::TestHost::login_xml()}, kNoDisplay,
                Process::Read::Quiet);
  EXPECT_EQ(piped.Wait(), 0);
  EXPECT_EQ(piped.output().size(), expected.size());
  EXPECT_TRUE(piped.output() == expected) << "the piped reply differs";

  // Into a file.
  const test::TempDir out;
  const std::filesystem::path file = out / "reply.xml";
  Process to_file({"/bin/sh", "-c", "exec \"$0\" call GetCustomers \"$1\" > \"$2\"", QUORVANE_TOOL,
                   test::TestHost::login_xml(), file.string()},
                  kNoDisplay, Process::Read::Quiet);
  EXPECT_EQ(to_file.Wait(), 0);
  std::ifstream in(file, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(written == expected) << "the reply in the file differs: " << written.size();
}

using quorvane::test::XServer;

bool OnPath(const std::string& program) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::istringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

class OnXServer : public testing::Test {
 protected:
  void SetUp() override {
    if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    x_ = std::make_unique<XServer>();
  }

  std::vector<Env> OnlyX() const { return NoDisplayBut({{"DISPLAY", x_->display()}}); }

  // What a tool of x11-utils prints about a window.
  std::string Inspect(const std::string& tool, const std::string& window) const {
    Process inspector({tool, "-id", window}, {{"DISPLAY", x_->display()}});
    EXPECT_EQ(inspector.Wait(), 0) << tool;
    return inspector.output();
  }

  // Waits until the X server has mapped the window, which follows Qt's show a little later.
  void AwaitMapped(const std::string& window) const {
    for (int i = 0; i < 250; ++i) {
      if (Inspect("xwininfo", window).find("Map State: IsViewable") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "window " << window << " is not mapped";
  }

  std::unique_ptr<XServer> x_;
};

// The value after "name" on the line that starts with it, leading blanks ignored.
std::string Field(const std::string& output, const std::string& name) {
  for (const std::string& line : Lines(output)) {
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, name.size(), name) == 0)
      return line.substr(start + name.size());
  }
  return "<" + name + " missing>";
}

// The five numbers of _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
std::vector<unsigned long> MotifHints(const std::string& xprop) {
  std::vector<unsigned long> hints;
  std::istringstream in(Field(xprop, "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = "));
  for (std::string item; std::getline(in, item, ',');)
    hints.push_back(std::stoul(item, nullptr, 16));
  hints.resize(5);
  return hints;
}

constexpr unsigned long kHintsFunctions = 1, kHintsDecorations = 2;
constexpr unsigned long kFunctionMinimize = 8, kFunctionMaximize = 16, kFunctionClose = 32;
constexpr unsigned long kDecorTitle = 8, kDecorMinimize = 32, kDecorMaximize = 64;

TEST_F(OnXServer, TheWindowSystemSeesBothWindowsAsDesigned) {
  Process probe({QUORVANE_UI_PROBE, "windows"}, OnlyX());
  std::map<std::string, std::string> ids;
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string> line = probe.ReadLine();
    ASSERT_TRUE(line) << probe.output();
    ids[line->substr(0, line->find(' '))] = line->substr(line->find(' ') + 1);
  }
  ASSERT_NE(ids["report"], "0");
  AwaitMapped(ids["report"]);
  AwaitMapped(ids["wait"]);

  std::string report = Inspect("xprop", ids["report"]);
  std::string report_info = Inspect("xwininfo", ids["report"]);
  EXPECT_EQ(Field(report, "_NET_WM_NAME(UTF8_STRING) = "), "\"提示\"");
  EXPECT_EQ(Field(report_info, "Width: "), "366");
  EXPECT_EQ(Field(report_info, "Height: "), "258");
  EXPECT_EQ(Field(report_info, "Absolute upper-left X: "), " 457");
  EXPECT_EQ(Field(report_info, "Absolute upper-left Y: "), " 383");
  EXPECT_EQ(Field(report, "program specified minimum size: "), "366 by 258");
  EXPECT_EQ(Field(report, "program specified maximum size: "), "366 by 258");
  std::vector<unsigned long> hints = MotifHints(report);
  ASSERT_EQ(hints[0] & (kHintsFunctions | kHintsDecorations), kHintsFunctions | kHintsDecorations);
  EXPECT_EQ(hints[1] & (kFunctionMinimize | kFunctionMaximize), 0u);
  EXPECT_NE(hints[1] & kFunctionClose, 0u);
  EXPECT_EQ(hints[2] & (kDecorMinimize | kDecorMaximize), 0u);
  EXPECT_NE(hints[2] & kDecorTitle, 0u);
  EXPECT_NE(Field(report, "_NET_WM_STATE(ATOM) = ").find("_NET_WM_STATE_SKIP_TASKBAR"),
            std::string::npos);

  std::string wait = Inspect("xprop", ids["wait"]);
  std::string wait_info = Inspect("xwininfo", ids["wait"]);
  EXPECT_EQ(Field(wait_info, "Width: "), "318");  // its client area and the frame it draws
  EXPECT_EQ(Field(wait_info, "Height: "), "41");
  EXPECT_EQ(Field(wait_info, "Absolute upper-left X: "), " 481");
  EXPECT_EQ(Field(wait_info, "Absolute upper-left Y: "), " 491");
  // No caption: Qt would name a window without a title after the application.
  for (const char* name : {"_NET_WM_NAME(", "WM_NAME("})
    EXPECT_EQ(Field(wait, name), std::string("<") + name + " missing>") << wait;
  hints = MotifHints(wait);
  EXPECT_NE(hints[0] & kHintsDecorations, 0u);
  EXPECT_EQ(hints[2], 0u);  // no decoration at all
  EXPECT_NE(Field(wait, "_NET_WM_STATE(ATOM) = ").find("_NET_WM_STATE_SKIP_TASKBAR"),
            std::string::npos);

  probe.WriteLine("close");
  EXPECT_EQ(probe.Wait(), 0);
  EXPECT_NE(probe.output().find("closed"), std::string::npos);
}

// The value of a window property as xprop prints it, or "" while the window has none.
std::string Property(const std::string& display, const std::string& window,
                     const std::string& name) {
  std::vector<std::string> args = {"xprop"};
  if (window.empty())
    args.push_back("-root");
  else
    args.insert(args.end(), {"-id", window});
  args.push_back(name);
  Process xprop(args, {{"DISPLAY", display}}, Process::Read::Quiet);
  xprop.Wait();
  const std::string& output = xprop.output();
  if (output.find("not found.") != std::string::npos) return "";
  // "NAME(TYPE) = VALUE", or "NAME(WINDOW): window id # ID" for a window.
  size_t start = output.find(" = ");
  if (start == std::string::npos) start = output.find("): ");
  return start == std::string::npos ? "" : output.substr(start + 3);
}

TEST_F(OnXServer, UnderAWindowManagerTheReportsFrameIsCentred) {
  if (!OnPath("openbox")) GTEST_SKIP() << "openbox is not installed";
  Process manager({"openbox", "--sm-disable"}, {{"DISPLAY", x_->display()}}, Process::Read::Quiet);
  for (int i = 0; i < 250 && Property(x_->display(), "", "_NET_SUPPORTING_WM_CHECK").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(Property(x_->display(), "", "_NET_SUPPORTING_WM_CHECK").empty());

  Process probe({QUORVANE_UI_PROBE, "windows"}, OnlyX());
  std::string report;
  for (int i = 0; i < 2; ++i) {
    std::optional<std::string> line = probe.ReadLine();
    ASSERT_TRUE(line) << probe.output();
    if (line->starts_with("report ")) report = line->substr(7);
  }
  AwaitMapped(report);
  // The frame as the window manager announces it: left, right, top and bottom borders.
  auto frame_centre_off = [&] {
    std::vector<int> extents;
    std::istringstream in(Property(x_->display(), report, "_NET_FRAME_EXTENTS"));
    for (std::string item; std::getline(in, item, ',');) extents.push_back(std::stoi(item));
    if (extents.size() != 4) return -1;
    std::string info = Inspect("xwininfo", report);
    int x = std::stoi(Field(info, "Absolute upper-left X: ")) - extents[0];
    int y = std::stoi(Field(info, "Absolute upper-left Y: ")) - extents[2];
    int width = std::stoi(Field(info, "Width: ")) + extents[0] + extents[1];
    int height = std::stoi(Field(info, "Height: ")) + extents[2] + extents[3];
    return std::abs(2 * x + width - 1280) + std::abs(2 * y + height - 1024);  // in half pixels
  };
  // The window manager frames the window after it is mapped; the report follows.
  int off = frame_centre_off();
  for (int i = 0; i < 250 && (off < 0 || off > 2); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    off = frame_centre_off();
  }
  EXPECT_GE(off, 0) << "no frame extents";
  EXPECT_LE(off, 2) << "half pixels between the frame's centre and the screen's";

  probe.WriteLine("close");
  EXPECT_EQ(probe.Wait(), 0);
}

TEST_F(OnXServer, LeavingWithTheWaitWindowShownAndNoShutdownEndsCleanly) {
  for (const char* caller : {"main", "worker"}) {
    Process probe({QUORVANE_UI_PROBE, "leave-open", caller}, OnlyX());
    EXPECT_EQ(probe.Wait(), 0) << caller << ": " << probe.output();
  }
}

// A process that uses the windows and ends, run under valgrind's memory checker: Qt's own code,
// which no sanitizer instruments, ends the process too. The tool's cases go through the C
// boundary as a payment system does, with a stand-in host whose trade modules are enabled.
struct CheckedExit {
  const char* name;
  std::vector<std::string> args;  // after the program
  bool tool;                      // quorvane rather than the probe
};

void PrintTo(const CheckedExit& c, std::ostream* os) {
  *os << c.name;
}

class ExitUnderMemoryChecker : public testing::TestWithParam<CheckedExit> {};

TEST_P(ExitUnderMemoryChecker, TouchesNoFreedMemory) {
#ifdef QUORVANE_SANITIZED
  GTEST_SKIP() << "valgrind cannot run a program built with sanitizers";
#endif
  if (!OnPath("valgrind")) GTEST_SKIP() << "valgrind is not installed";
  test::TestRegistry registry({"libquorvane.so", "libquorvane-hostlogin.so",
                               "libquorvane-facade-purchase.so", "libquorvane-facade-sales.so"});
  test::AccountDatabase account(test::Backend::SQLite);
  test::TestHost host(account);
  account.execute("INSERT INTO vendor (cVenCode, cVenName) VALUES ('V001', '天津滨海钢材')");
  account.execute("INSERT INTO customer (cCusCode, cCusName) VALUES ('C001', '北京华信科技')");
  TempDir dir;

  std::vector<std::string> args = {"valgrind", "--quiet", "--error-exitcode=99",
                                   GetParam().tool ? QUORVANE_TOOL : QUORVANE_UI_PROBE};
  for (const std::string& arg : GetParam().args) {
    if (arg == "LOGIN")
      args.push_back(test::TestHost::login_xml());
    else if (arg == "DIR")
      args.push_back((dir / "shots").string());
    else
      args.push_back(arg);
  }
  Process checked(args, {{"QT_QPA_PLATFORM", "offscreen"}}, Process::Read::Errors);
  EXPECT_EQ(checked.Wait(), 0) << checked.output();
}

const std::string kOrder =
    "<Voucher><Kind>付款单</Kind><Date>2026-6-30</Date><PartyCode>V001</PartyCode><Amount>980.00"
    "</Amount><UniqueID>PAY-2026-0001</UniqueID></Voucher>";
const std::string kReceipt =
    "<Voucher><Kind>收款单</Kind><Date>2026-6-30</Date><PartyCode>C001</PartyCode><Amount>980.00"
    "</Amount><UniqueID>REC-2026-0001</UniqueID></Voucher>";

INSTANTIATE_TEST_SUITE_P(
    Uses, ExitUnderMemoryChecker,
    testing::Values(CheckedExit{"PaymentOrder",
                                {"call", "GeneratePayMentOrder", "LOGIN", kOrder, "true"},
                                true},
                    CheckedExit{"ReceiptVoucher",
                                {"call", "GenerateReceiptVoucher", "LOGIN", kReceipt, "true"},
                                true},
                    CheckedExit{"PreviewWindows", {"preview-windows", "DIR", "m"}, true},
                    CheckedExit{"ReportAndWaitOnTheMainThread", {"leave-open"}, false},
                    CheckedExit{"ReportAndWaitOnAWorker", {"leave-open", "worker"}, false}),
    [](const testing::TestParamInfo<CheckedExit>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane
