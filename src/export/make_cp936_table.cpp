// Build tool: make_cp936_table FILE writes the table of the characters of the Basic Multilingual
// Plane that code page 936 encodes in two bytes, as 1024 comma-separated 64-bit words (bit c % 64
// of word c / 64 for code point c), read from the C library's CP936 converter.
//
// Characters outside the plane have no code in code page 936, so the plane is all there is to
// ask about.
#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <type_traits>

namespace {

struct CloseConverter {
  void operator()(iconv_t converter) const noexcept { iconv_close(converter); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, CloseConverter>;

// Bytes the converter gives for one character; 0 when the code page does not hold it.
size_t EncodedLength(iconv_t converter, char32_t code_point) {
  std::array<char, 4> in = {
      static_cast<char>(code_point & 0xFF),
      static_cast<char>((code_point >> 8) & 0xFF),
      static_cast<char>((code_point >> 16) & 0xFF),
      static_cast<char>(code_point >> 24),
  };
  std::array<char, 16> out{};
  char* in_at = in.data();
  size_t in_left = in.size();
  char* out_at = out.data();
  size_t out_left = out.size();
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1)) return 0;
  if (iconv(converter, nullptr, nullptr, &out_at, &out_left) == static_cast<size_t>(-1)) return 0;
  return out.size() - out_left;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_cp936_table FILE\n";
    return 2;
  }
  iconv_t opened = iconv_open("CP936", "UTF-32LE");
  if (opened == reinterpret_cast<iconv_t>(-1)) {
    std::cerr << "make_cp936_table: no CP936 converter: " << std::strerror(errno) << "\n";
    return 1;
  }
  const Converter converter(opened);
  std::array<uint64_t, 0x10000 / 64> words{};
  size_t double_byte = 0;
  for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (EncodedLength(converter.get(), c) == 2) {
      words[c / 64] |= uint64_t{1} << (c % 64);
      ++double_byte;
    }
  }
  // A converter that knows no Chinese would turn every length into a count of characters.
  if (double_byte < 20000) {
    std::cerr << "make_cp936_table: only " << double_byte << " double-byte characters\n";
    return 1;
  }
  std::ofstream out(argv[1]);
  out << std::hex << std::setfill('0');
  for (size_t i = 0; i < words.size(); ++i)
    out << "0x" << std::setw(16) << words[i] << "ULL," << (i % 4 == 3 ? "\n" : " ");
  out.close();
  if (!out) {
    std::cerr << "make_cp936_table: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
