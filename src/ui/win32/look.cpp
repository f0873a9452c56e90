/*
 * Gives the dialogs their text conversion, scaling, font and placement. A dialog's set-up makes
 * one Twips, which reads the screen's dpi once, and hands it to SongTypeface, SetClientSize and
 * Place, so that font, client area and controls scale alike. Centre measures the frame as it
 * stands, so it has to follow SetClientSize.
 */
#include "look.hpp"

#include <quorvane/error.hpp>

#include <string>

namespace quorvane::ui::win32 {
namespace {

constexpr int kTwipsPerInch = 1440;
constexpr int kBaseDpi = 96;

// The device context of the whole screen, released with its owner.
class ScreenContext {
 public:
  ScreenContext() : dc_(GetDC(nullptr)) {}
  ScreenContext(const ScreenContext&) = delete;
  ScreenContext& operator=(const ScreenContext&) = delete;
  ~ScreenContext() {
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

}  // namespace

std::wstring Wide(std::string_view utf8) {
  // MultiByteToWideChar fails on a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The first call only measures. With an explicit length no terminator is counted, so the
  // string's size is that of the text alone.
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

HMODULE ThisModule() {
  HMODULE module = nullptr;
  // The address of this function identifies the module, and the reference count stays unchanged,
  // so the caller has nothing to release.
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

void RaiseWindowFailure(const std::string& what) {
  // Read before the message is built, since later calls may overwrite the thread's error code.
  const DWORD code = GetLastError();
  throw Error(QV_E_WINDOW, kSource, what + "（Windows 错误 " + std::to_string(code) + "）。");
}

Twips::Twips() : dpi_(kBaseDpi) {
  ScreenContext screen;
  if (screen.get())
    if (int dpi = GetDeviceCaps(screen.get(), LOGPIXELSX); dpi > 0) dpi_ = dpi;
}

int Twips::operator()(int twips) const {
  // MulDiv rounds to the nearest pixel: at 96 dpi, 100 twips are 6.67 pixels and give 7.
  return MulDiv(twips, dpi_, kTwipsPerInch);
}

RECT Twips::operator()(const design::TwipsRect& rect) const {
  const int left = (*this)(rect.left);
  const int top = (*this)(rect.top);
  // Width and height are scaled apart from the position, so equal sizes stay equal wherever they
  // lie.
  return RECT{left, top, left + (*this)(rect.width), top + (*this)(rect.height)};
}

Font& Font::operator=(Font&& other) noexcept {
  // Without this test a self-move would delete the font it keeps.
  if (this != &other) {
    if (font_) DeleteObject(font_);
    font_ = other.font_;
    other.font_ = nullptr;
  }
  return *this;
}

Font::~Font() {
  if (font_) DeleteObject(font_);
}

Font SongTypeface(int points, const Twips& twips) {
  LOGFONTW face{};
  // A negative height asks for the character height without internal leading: 9 points at 96 dpi
  // give -12.
  face.lfHeight = -MulDiv(points, twips.dpi(), 72);
  face.lfWeight = FW_NORMAL;
  face.lfCharSet = GB2312_CHARSET;
  face.lfOutPrecision = OUT_DEFAULT_PRECIS;
  face.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  face.lfQuality = DEFAULT_QUALITY;
  face.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  const std::wstring name = Wide(design::kSong);
  // The zeroed structure supplies the terminator after at most 31 characters.
  name.copy(face.lfFaceName, LF_FACESIZE - 1);
  HFONT font = CreateFontIndirectW(&face);
  if (!font) RaiseWindowFailure("无法创建窗口字体");
  return Font(font);
}

void SetClientSize(HWND window, design::TwipsSize client, const Twips& twips) {
  // The frame is what the window has around its client area now, whatever its style makes it.
  RECT outer{};
  RECT inner{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &inner);
  // The client rectangle starts at 0, so inner.right is its width: outer 216 and inner 200 leave
  // 16 for the frame.
  const int width = twips(client.width) + (outer.right - outer.left) - inner.right;
  const int height = twips(client.height) + (outer.bottom - outer.top) - inner.bottom;
  SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Place(HWND control, const design::TwipsRect& rect, const Twips& twips) {
  const RECT place = twips(rect);
  MoveWindow(control, place.left, place.top, place.right - place.left, place.bottom - place.top,
             FALSE);
}

void SetText(HWND window, std::string_view utf8) {
  SetWindowTextW(window, Wide(utf8).c_str());
}

void Centre(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  RECT frame{};
  GetWindowRect(window, &frame);
  const RECT& area = monitor.rcWork;
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // The area's own origin counts: a 320 pixel frame on an area from 1920 to 3840 starts at 2720.
  SetWindowPos(window, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace quorvane::ui::win32
