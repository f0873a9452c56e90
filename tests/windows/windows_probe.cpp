// Opens the component's Win32 windows for tests/windows/windows_test.sh, which looks at them from
// the X side and closes the report with the keyboard. The probe reports what Win32 says of them,
// one "key=value" line each, UTF-8, with carriage returns and line feeds written as \r and \n.
//
//   windows_probe report MESSAGE...     ShowProblems with the messages and the empty element, as
//                                       the export leaves the list (no message: nothing to show);
//                                       "report=ready" once the report is up, then "returned=1"
//                                       when ShowProblems has returned
//   windows_probe report-alone MESSAGE  the same with a list of that one element
//   windows_probe twice                 two reports in a row, each described as it opens
//   windows_probe presenter MESSAGE...  a presenter set with qv_set_problem_presenter takes the
//                                       report of the messages and the empty element
//   windows_probe station               a report in a window station that shows nothing: refused
//   windows_probe wait FILE             the wait notice, shown twice, hidden, shown again; between
//                                       the shows it waits, busy, until FILE exists
#include "ui/show_problems.hpp"
#include "ui/wait_window.hpp"
#include "ui/win32/resource_ids.h"

#include <quorvane/interface.h>
#include <quorvane/error.hpp>

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long the watcher looks for a window before it gives up.
constexpr auto kWindowDeadline = 10s;

std::wstring Wide(std::string_view utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                                      static_cast<int>(utf8.size()), wide.data(),
                                                      static_cast<int>(wide.size()))));
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  std::string utf8(wide.size() * 3, '\0');
  utf8.resize(static_cast<size_t>(
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                          static_cast<int>(utf8.size()), nullptr, nullptr)));
  return utf8;
}

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Written straight to the handle, unconverted, and at once: the stage reads the file while the
// probe runs.
void Say(const std::string& key, const std::string& value) {
  const std::string line = key + "=" + value + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

std::string TextOf(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

std::string Size(const RECT& r) {
  return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

// A control's place in its dialog's client area: left,top,width,height.
std::string PlaceOf(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
         std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top);
}

// The X window Wine draws a window in, for the stage to find it from the X side.
std::string XWindowOf(HWND window) {
  return std::to_string(reinterpret_cast<uintptr_t>(GetPropW(window, L"__wine_x11_whole_window")));
}

int GetDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi;
}

// The face the font of control really is, and how many characters of text it has no glyph for.
void SayFont(const std::string& key, HWND control, const std::wstring& text) {
  auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  HDC dc = GetDC(nullptr);
  HGDIOBJ previous = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  std::vector<WORD> glyphs(text.size());
  GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                   GGI_MARK_NONEXISTING_GLYPHS);
  int missing = 0;
  for (WORD glyph : glyphs) missing += glyph == 0xFFFF ? 1 : 0;
  LOGFONTW described{};
  GetObjectW(font, sizeof described, &described);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  Say(key + ".face", Utf8(face));
  Say(key + ".points", std::to_string(MulDiv(-described.lfHeight, 72, GetDpi())));
  Say(key + ".missing", std::to_string(missing));
}

// Waits, bounded, for a visible dialog with title; gives up early once stop is set.
HWND AwaitWindow(const wchar_t* title, const std::atomic<bool>& stop) {
  const auto deadline = std::chrono::steady_clock::now() + kWindowDeadline;
  while (std::chrono::steady_clock::now() < deadline && !stop) {
    HWND found = FindWindowW(L"#32770", title);
    if (found && IsWindowVisible(found)) return found;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

// The control that has the keyboard focus on window's thread.
HWND FocusOn(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
  return info.hwndFocus;
}

void SayStyle(const std::string& key, HWND window) {
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR extended = GetWindowLongPtrW(window, GWL_EXSTYLE);
  Say(key + ".minimizebox", (style & WS_MINIMIZEBOX) ? "1" : "0");
  Say(key + ".maximizebox", (style & WS_MAXIMIZEBOX) ? "1" : "0");
  Say(key + ".sizable", (style & WS_THICKFRAME) ? "1" : "0");
  Say(key + ".caption", (style & WS_CAPTION) == WS_CAPTION ? "1" : "0");
  Say(key + ".sysmenu", (style & WS_SYSMENU) ? "1" : "0");
  Say(key + ".toolwindow", (extended & WS_EX_TOOLWINDOW) ? "1" : "0");
  HWND owner = GetWindow(window, GW_OWNER);
  Say(key + ".owner", owner ? "1" : "0");
  if (owner) Say(key + ".owner.visible", IsWindowVisible(owner) ? "1" : "0");
}

// Everything the stage checks of an open report, then "ready".
void DescribeReport(const std::string& key, HWND report, HWND probe_window) {
  RECT client{};
  RECT frame{};
  GetClientRect(report, &client);
  GetWindowRect(report, &frame);
  Say(key + ".dpi", std::to_string(GetDpi()));
  Say(key + ".title", TextOf(report));
  Say(key + ".client", Size(client));
  Say(key + ".frame",
      Size(frame) + "+" + std::to_string(frame.left) + "+" + std::to_string(frame.top));
  POINT corner{client.left, client.top};
  ClientToScreen(report, &corner);
  Say(key + ".client.screen",
      Size(client) + "+" + std::to_string(corner.x) + "+" + std::to_string(corner.y));
  Say(key + ".xwindow", XWindowOf(report));
  SayStyle(key, report);
  struct Control {
    const char* name;
    int id;
  };
  for (const Control& c :
       {Control{"txtDisplay", QUORVANE_IDC_TXTDISPLAY}, Control{"Label1", QUORVANE_IDC_LABEL1},
        Control{"Label2", QUORVANE_IDC_LABEL2}, Control{"cmdOk", IDCANCEL}}) {
    HWND control = GetDlgItem(report, c.id);
    Say(key + "." + c.name, PlaceOf(control));
    if (c.id != QUORVANE_IDC_TXTDISPLAY) Say(key + "." + c.name + ".text", TextOf(control));
  }
  HWND box = GetDlgItem(report, QUORVANE_IDC_TXTDISPLAY);
  Say(key + ".box", Escaped(TextOf(box)));
  Say(key + ".box.lines", std::to_string(SendMessageW(box, EM_GETLINECOUNT, 0, 0)));
  Say(key + ".box.readonly", (GetWindowLongPtrW(box, GWL_STYLE) & ES_READONLY) ? "1" : "0");
  Say(key + ".focus", GetDlgCtrlID(FocusOn(report)) == IDCANCEL ? "cmdOk" : "other");
  std::wstring texts = Wide(TextOf(report)) +
                       Wide(TextOf(GetDlgItem(report, QUORVANE_IDC_LABEL1))) +
                       Wide(TextOf(GetDlgItem(report, QUORVANE_IDC_LABEL2))) +
                       Wide(TextOf(GetDlgItem(report, IDCANCEL))) + Wide(TextOf(box));
  std::erase_if(texts, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
  SayFont(key + ".font", box, texts);
  if (probe_window) Say(key + ".probe-window.enabled", IsWindowEnabled(probe_window) ? "1" : "0");
  Say(key, "ready");
}

// The problem list as the export leaves it: the messages, then one empty element.
std::vector<std::string> ListOf(std::vector<std::string> messages) {
  messages.emplace_back();
  return messages;
}

const wchar_t kTitle[] = L"提示";

// A window of the probe's own on the thread that shows the report, as a payment system has one.
class ProbeWindow {
 public:
  ProbeWindow()
      : window_(CreateWindowExW(0, L"STATIC", L"windows_probe", WS_OVERLAPPED | WS_VISIBLE, 0, 0,
                                160, 60, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr)) {}
  ProbeWindow(const ProbeWindow&) = delete;
  ProbeWindow& operator=(const ProbeWindow&) = delete;
  ~ProbeWindow() {
    if (window_) DestroyWindow(window_);
  }
  HWND get() const { return window_; }

 private:
  HWND window_;
};

// Describes the reports that open, one after the other, on a thread of its own, until the
// probe's call has returned.
class ReportWatcher {
 public:
  ReportWatcher(std::vector<std::string> keys, HWND probe_window)
      : thread_([this, keys = std::move(keys), probe_window] {
          HWND previous = nullptr;
          for (const std::string& key : keys) {
            const auto deadline = std::chrono::steady_clock::now() + kWindowDeadline;
            while (previous && IsWindow(previous) && std::chrono::steady_clock::now() < deadline)
              std::this_thread::sleep_for(20ms);
            HWND report = AwaitWindow(kTitle, stop_);
            if (!report) {
              Say(key, "missing");
              return;
            }
            DescribeReport(key, report, probe_window);
            previous = report;
          }
        }) {}
  ReportWatcher(const ReportWatcher&) = delete;
  ReportWatcher& operator=(const ReportWatcher&) = delete;
  ~ReportWatcher() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int ShowOneReport(std::vector<std::string> list) {
  quorvane::modPub::sProblems = std::move(list);
  ProbeWindow own;
  {
    ReportWatcher watcher({"report"}, own.get());
    quorvane::modPub::ShowProblems();
    Say("returned", "1");
  }
  Say("probe-window.enabled", IsWindowEnabled(own.get()) ? "1" : "0");
  return 0;
}

int ShowTwoReports() {
  ReportWatcher watcher({"first", "second"}, nullptr);
  quorvane::modPub::sProblems = {"first", ""};
  quorvane::modPub::ShowProblems();
  quorvane::modPub::sProblems = {"second", ""};
  quorvane::modPub::ShowProblems();
  Say("returned", "1");
  return 0;
}

void Capture(const char* text, size_t size, void* context) {
  static_cast<std::string*>(context)->assign(text, size);
}

int PresentWithoutWindow(std::vector<std::string> messages) {
  std::string presented;
  qv_set_problem_presenter(&Capture, &presented);
  quorvane::modPub::sProblems = ListOf(std::move(messages));
  quorvane::modPub::ShowProblems();
  qv_set_problem_presenter(nullptr, nullptr);
  Say("presented", Escaped(presented));
  Say("returned", "1");
  return 0;
}

int ShowInAHiddenStation() {
  HWINSTA station = CreateWindowStationW(L"QuorvaneProbe", 0, WINSTA_ALL_ACCESS, nullptr);
  if (!station || !SetProcessWindowStation(station)) {
    Say("station", "not created: " + std::to_string(GetLastError()));
    return 1;
  }
  quorvane::modPub::sProblems = ListOf({"m"});
  quorvane::modPub::ShowProblems();
  Say("returned", "1");
  return 0;
}

// Collects a wait notice of this process: a dialog without a title. A window enumeration callback
// is __stdcall on 32-bit Windows, which no lambda converts to.
BOOL CALLBACK CollectNotice(HWND window, LPARAM list) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t kind[16] = {};
  GetClassNameW(window, kind, 16);
  if (process == GetCurrentProcessId() && std::wstring_view(kind) == L"#32770" &&
      GetWindowTextLengthW(window) == 0)
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// The wait notices of this process.
std::vector<HWND> Notices() {
  std::vector<HWND> found;
  EnumWindows(CollectNotice, reinterpret_cast<LPARAM>(&found));
  return found;
}

int CountVisible(const std::vector<HWND>& windows) {
  int visible = 0;
  for (HWND window : windows) visible += IsWindowVisible(window) ? 1 : 0;
  return visible;
}

void DescribeNotice(HWND notice) {
  RECT client{};
  RECT frame{};
  GetClientRect(notice, &client);
  GetWindowRect(notice, &frame);
  Say("notice.dpi", std::to_string(GetDpi()));
  Say("notice.client", Size(client));
  Say("notice.frame",
      Size(frame) + "+" + std::to_string(frame.left) + "+" + std::to_string(frame.top));
  Say("notice.xwindow", XWindowOf(notice));
  SayStyle("notice", notice);
  Say("notice.noactivate", (GetWindowLongPtrW(notice, GWL_EXSTYLE) & WS_EX_NOACTIVATE) ? "1" : "0");
  HWND label = GetDlgItem(notice, QUORVANE_IDC_LBLMSG);
  Say("notice.lblMsg", PlaceOf(label));
  Say("notice.lblMsg.text", TextOf(label));
  SayFont("notice.font", label, Wide(TextOf(label)));
  Say("notice.thread",
      GetWindowThreadProcessId(notice, nullptr) == GetCurrentThreadId() ? "caller" : "own");
}

// What the screen shows of a window now: how many of its pixels have the desktop's scroll-bar
// colour and how many are black.
struct Shown {
  int scroll_bar = 0;
  int black = 0;
};

Shown OnScreen(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  Shown shown;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP picture = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (picture && bits) {
    HGDIOBJ previous = SelectObject(memory, picture);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const COLORREF scroll_bar = GetSysColor(COLOR_SCROLLBAR);
    const uint32_t wanted = (uint32_t{GetRValue(scroll_bar)} << 16) |
                            (uint32_t{GetGValue(scroll_bar)} << 8) | GetBValue(scroll_bar);
    const auto* pixels = static_cast<const uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i) {
      const uint32_t p = pixels[i] & 0xFFFFFF;  // 0xRRGGBB
      if (p == 0) ++shown.black;
      if (p == wanted) ++shown.scroll_bar;
    }
    SelectObject(memory, previous);
    DeleteObject(picture);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return shown;
}

std::string Describe(const Shown& shown) {
  return std::to_string(shown.scroll_bar) + " scroll-bar " + std::to_string(shown.black) + " black";
}

// A red window over another for a moment, on a thread of its own that draws it, as when the
// operator moves a window across the notice. Gone when the call returns.
void CoverForAMoment(HWND window) {
  std::thread cover([window] {
    RECT r{};
    GetWindowRect(window, &r);
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    WNDCLASSW kind{};
    kind.lpfnWndProc = &DefWindowProcW;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.hbrBackground = red;
    kind.lpszClassName = L"windows_probe_cover";
    RegisterClassW(&kind);
    HWND cover = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE,
                                 kind.lpszClassName, L"", WS_POPUP, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, kind.hInstance, nullptr);
    ShowWindow(cover, SW_SHOWNOACTIVATE);
    const auto until = std::chrono::steady_clock::now() + 500ms;
    MSG message;
    while (std::chrono::steady_clock::now() < until) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      Sleep(10);
    }
    Say("notice.shown-under-cover", Describe(OnScreen(window)));
    DestroyWindow(cover);
    UnregisterClassW(kind.lpszClassName, kind.hInstance);
    DeleteObject(red);
  });
  cover.join();
}

// Busy, pumping no message, until the stage has looked: until file exists, or the deadline.
void BusyUntil(const std::string& file) {
  const auto deadline = std::chrono::steady_clock::now() + 2 * kWindowDeadline;
  while (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES &&
         std::chrono::steady_clock::now() < deadline)
    Sleep(20);
}

int ShowTheNotice(const std::string& file) {
  quorvane::ui::WaitWindow& wait = quorvane::modPub::frmWait();
  Say("notice.visible-before", wait.is_visible() ? "1" : "0");
  wait.hide();  // before the first show: nothing
  wait.show();
  wait.show();
  const std::vector<HWND> notices = Notices();
  Say("notice.count", std::to_string(notices.size()));
  Say("notice.visible", std::to_string(CountVisible(notices)));
  if (notices.empty()) return 1;
  DescribeNotice(notices.front());
  // The caller's thread is busy from here on: the notice must draw itself all the same.
  HWND notice = notices.front();
  Say("notice.shown", Describe(OnScreen(notice)));
  CoverForAMoment(notice);
  Sleep(500);
  Say("notice.shown-after-cover", Describe(OnScreen(notice)));
  Say("notice", "ready");
  BusyUntil(file);
  wait.hide();
  Say("notice.after-hide",
      std::to_string(CountVisible(Notices())) + (wait.is_visible() ? " visible" : " hidden"));
  wait.show();
  const std::vector<HWND> again = Notices();
  Say("notice.again", std::to_string(again.size()) + " " + (again == notices ? "same" : "other") +
                          " " + std::to_string(CountVisible(again)));
  wait.hide();
  Say("returned", "1");
  return 0;
}

// The arguments after the program's name, UTF-8: the wide command line, as messages in Chinese
// do not all fit the ANSI code page.
std::vector<std::string> Arguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide && i < count; ++i) arguments.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace

int main() {
  // Runs a probe mode; an Error that reaches here is printed as code, source and description.
  std::vector<std::string> arguments = Arguments();
  const std::string mode = arguments.empty() ? "" : arguments.front();
  std::vector<std::string> rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
  try {
    if (mode == "report") return ShowOneReport(ListOf(rest));
    if (mode == "report-alone" && rest.size() == 1) return ShowOneReport(rest);
    if (mode == "twice") return ShowTwoReports();
    if (mode == "presenter") return PresentWithoutWindow(rest);
    if (mode == "station") return ShowInAHiddenStation();
    if (mode == "wait" && rest.size() == 1) return ShowTheNotice(rest.front());
  } catch (const quorvane::Error& e) {
    Say("error", std::to_string(e.code()) + "|" + e.source() + "|" + e.description());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "windows_probe: %s\n", e.what());
    return 2;
  }
  std::fprintf(stderr,
               "usage: windows_probe report MESSAGE... | report-alone MESSAGE | twice | presenter "
               "MESSAGE... | station | wait FILE\n");
  return 2;
}
