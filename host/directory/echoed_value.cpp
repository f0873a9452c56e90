/*
 * Walks a caller's text one decoded step at a time, copying valid characters and replacing the
 * rest.
 */
#include "echoed_value.hpp"

#include "export/utf8.hpp"

namespace quorvane::host {

std::string echoed_value(std::string_view value) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  std::string echoed;
  size_t characters = 0;
  for (size_t at = 0; at < value.size(); ++characters) {
    // Checked before the next step is decoded, so exactly 64 characters pass uncut and only a 65th
    // brings the ellipsis.
    if (characters == kEchoedCharacters) return echoed.append(kEllipsis);
    utf8::Step step = utf8::Decode(value, at);
    echoed.append(step.valid ? value.substr(at, step.length) : kReplacement);
    at += step.length;
  }
  return echoed;
}

}  // namespace quorvane::host
