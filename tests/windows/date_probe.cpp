// The login date's conversion as the component applies it, for tests/windows/dates_test.sh, which
// runs it under Wine in several locales and on Linux: reads one text per line from CASES (UTF-8,
// line feeds) and writes to OUT, one line per case, the text (a tab written as \t, a NUL as \0),
// " => ", and what the conversion made of it, or "refused CODE" with the failure's code.
//
//   date_probe CASES OUT
#include "login/conversions.hpp"

#include <quorvane/error.hpp>

#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

namespace {

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: date_probe CASES OUT\n";
    return 2;
  }
  std::ifstream cases(argv[1], std::ios::binary);
  std::ofstream out(argv[2], std::ios::binary);
  if (!cases || !out) {
    std::cerr << "date_probe: cannot open " << (cases ? argv[2] : argv[1]) << "\n";
    return 2;
  }
  for (std::string text; std::getline(cases, text);) {
    out << Escaped(text) << " => ";
    try {
      out << quorvane::login::ToRegionalShortDate(text) << '\n';
    } catch (const quorvane::Error& e) {
      out << "refused " << e.code() << '\n';
    }
  }
  return out ? 0 : 1;
}
