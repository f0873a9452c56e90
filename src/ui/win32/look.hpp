// What the Win32 windows share: UTF-8 and UTF-16, twips at the screen's dpi, the Song typeface,
// the module that holds the dialog templates, and how a dialog is put on the desktop.
//
// Thread-safety: every function may be called from any thread; a window's own functions from the
// thread that owns it.
#pragma once

#include "ui/design.hpp"

#include <windows.h>

#include <string>
#include <string_view>

namespace quorvane::ui::win32 {

inline constexpr const char* kSource = "Quorvane.Window";

// Invalid UTF-8 becomes U+FFFD, as in the Qt build.
std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// The module this code is linked into (the component DLL, or a program): it holds the templates.
HMODULE ThisModule();

// Throws: Error (QV_E_WINDOW) saying what failed, with the code of GetLastError.
[[noreturn]] void RaiseWindowFailure(const std::string& what);

// Converts twips to pixels at the screen's logical dpi: 15 twips make a pixel at 96 dpi.
class Twips {
 public:
  Twips();

  int operator()(int twips) const;
  RECT operator()(const design::TwipsRect& rect) const;
  int dpi() const { return dpi_; }

 private:
  int dpi_;
};

// A font handle, deleted with its owner. The windows that use it must go first.
class Font {
 public:
  Font() = default;
  explicit Font(HFONT font) : font_(font) {}
  Font(Font&& other) noexcept : font_(other.font_) { other.font_ = nullptr; }
  Font& operator=(Font&& other) noexcept;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font();

  HFONT get() const { return font_; }

 private:
  HFONT font_ = nullptr;
};

// The Song typeface (design::kSong) at points, regular weight, for Chinese text: when the face
// is missing, the font mapper picks one that has the GB2312 characters.
// Throws: Error (QV_E_WINDOW) when no font can be made.
Font SongTypeface(int points, const Twips& twips);

// Sizes window so that its client area is client, and places a control of it, both in twips.
void SetClientSize(HWND window, design::TwipsSize client, const Twips& twips);
void Place(HWND control, const design::TwipsRect& rect, const Twips& twips);
// Sets a window's or a control's text from UTF-8.
void SetText(HWND window, std::string_view utf8);
// Centres window's frame on the work area of its monitor (the primary one when it has none).
void Centre(HWND window);

}  // namespace quorvane::ui::win32
