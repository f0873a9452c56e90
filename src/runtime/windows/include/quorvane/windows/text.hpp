// Text across COM: UTF-8 on our side, UTF-16 and BSTR on the platform's.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <quorvane/text.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::windows {

// UTF-16 of a UTF-8 text. A byte that is no part of well-formed UTF-8 becomes the lone surrogate
// U+DC80 + byte, which narrow() turns back into that byte: texts cross COM unchanged, well-formed
// or not.
std::wstring widen(std::string_view text);

// UTF-8 of a UTF-16 text of size units. A lone surrogate U+DC80..U+DCFF gives the byte it stands
// for, unless it starts a run of them that spells well-formed UTF-8 (which widen() never makes:
// those bytes would read as text the UTF-16 does not hold); that one, and any other lone
// surrogate, gives its three bytes (no well-formed UTF-8 either). So ill-formed UTF-16 never
// becomes well-formed UTF-8, and narrow(widen(t)) == t for every t.
std::string narrow(const wchar_t* text, size_t size);
inline std::string narrow(std::wstring_view text) {
  return narrow(text.data(), text.size());
}
// The same UTF-8 written into out, in place of what it held: its storage serves again, for a
// caller that converts many short texts into the same string. text must not point into out.
void narrow_into(const wchar_t* text, size_t size, std::string& out);
// The same UTF-8 written straight into runtime-owned text of its exact size, for a caller that
// hands it on as an answer: a reply of hundreds of megabytes is not copied once more on its way.
// Throws Error (out of memory).
Text narrow_text(const wchar_t* text, size_t size);

// The same UTF-8 as narrow(), handed to write a piece of `piece` bytes at a time (the last one
// shorter), for a caller that passes it on (to a file) without holding it whole. A piece may end
// inside a character: only the pieces joined are the text. Nothing is written for an empty text.
void narrow_in_pieces(const wchar_t* text, size_t size, size_t piece,
                      const std::function<void(std::string_view)>& write);

// An owned BSTR (a null BSTR is the empty text, as the platform treats it).
class Bstr {
 public:
  Bstr() noexcept = default;
  // Takes over a BSTR the caller owns.
  static Bstr adopt(BSTR b) noexcept {
    Bstr owned;
    owned.b_ = b;
    return owned;
  }
  // A BSTR holding the UTF-16 of a UTF-8 text, NUL characters included. Throws Error.
  explicit Bstr(std::string_view text);
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) {
      SysFreeString(b_);
      b_ = std::exchange(other.b_, nullptr);
    }
    return *this;
  }
  ~Bstr() { SysFreeString(b_); }

  BSTR get() const noexcept { return b_; }
  // Hands the BSTR over to a caller that frees it.
  BSTR release() noexcept { return std::exchange(b_, nullptr); }
  // For functions that fill a BSTR*: frees what is held first.
  BSTR* out() noexcept {
    SysFreeString(std::exchange(b_, nullptr));
    return &b_;
  }

 private:
  BSTR b_ = nullptr;
};

// A BSTR holding the UTF-16 of text, as Bstr(view) gives it, that takes the text: it is freed,
// whatever happens, and its memory given back to the system a piece at a time as it is converted
// (from its end), so that a reply of hundreds of megabytes is never held whole in both forms.
// Throws Error (out of memory).
Bstr bstr_taking(qv_text& text);

// The UTF-8 of a BSTR, with its explicit length (embedded NUL characters kept).
std::string text_of(BSTR b);

}  // namespace quorvane::windows
