// How long a text as large as the XML document's limits let through takes to load, beside an
// honest document of the same size: a pay-state document of as many items as fit. Each shape is
// the most a text can hold of one costly thing within the limits (attributes on every element,
// elements, nesting, references), and a few ill-formed texts of that size, which must be refused
// as quickly; last, texts past the limits, which no parser reads. Built for Linux (bench/xml) and
// for Windows (build-win/bin, run under Wine), run by hand:
//
//   build/bin/xml_limits_time [ROUNDS]
//   wine build-win/bin/xml_limits_time.exe [ROUNDS]
//
// Prints, for each text, its size, whether it loads, the best time of ROUNDS loads (default 3)
// and that time as a multiple of the honest document's.
#include "xml/document.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using quorvane::xml::Limits;

// head, then as many pieces (piece(0), piece(1), ...) as fit before tail within bytes.
std::string Fill(size_t bytes, const std::string& head,
                 const std::function<std::string(size_t)>& piece, const std::string& tail) {
  std::string text = head;
  for (size_t i = 0;; ++i) {
    const std::string next = piece(i);
    if (text.size() + next.size() + tail.size() > bytes) break;
    text += next;
  }
  return text + tail;
}

// An empty element with count attributes whose names share all but their last four characters:
// each one libxml2 compares with the earlier ones byte by byte.
std::string AttributesElement(size_t count, size_t prefix) {
  std::string element = "<e";
  for (size_t i = 0; i < count; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%04zu", i);
    element += " n" + std::string(prefix, 'n') + suffix + "=''";
  }
  return element + "/>";
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

struct Text {
  std::string name, text;
};

std::vector<Text> Texts() {
  const size_t size = Limits::kTextBytes;
  const auto each = [](const std::string& piece) { return [piece](size_t) { return piece; }; };
  const std::string deepest =
      Repeat("<a>", Limits::kDepth - 1) + "x" + Repeat("</a>", Limits::kDepth - 1);
  return {
      {"honest: pay-state items, indented", Fill(
                                                size, "<Info>\n",
                                                [](size_t i) {
                                                  return "  <Bill State='已付款'>PAY-2026-" +
                                                         std::to_string(100000 + i) + "</Bill>\n";
                                                },
                                                "</Info>\n")},
      {"256 attributes on every element, names of 5",
       Fill(size, "<r>", each(AttributesElement(Limits::kAttributes, 0)), "</r>")},
      {"256 attributes on every element, names of 105",
       Fill(size, "<r>", each(AttributesElement(Limits::kAttributes, 100)), "</r>")},
      {"256 attributes on every element, names of 2005",
       Fill(size, "<r>", each(AttributesElement(Limits::kAttributes, 2000)), "</r>")},
      {"one attribute on every element", Fill(size, "<r>", each("<e a=''/>"), "</r>")},
      {"empty elements", Fill(size, "<r>", each("<e/>"), "</r>")},
      {"elements of one character", Fill(size, "<r>", each("<e>x</e>"), "</r>")},
      {"256 levels, again and again", Fill(size, "<r>", each(deepest), "</r>")},
      {"text and comments in turn", Fill(size, "<r>", each("x<!---->"), "</r>")},
      {"CDATA sections", Fill(size, "<r>", each("<![CDATA[]]>"), "</r>")},
      {"references in text", Fill(size, "<r>", each("&#9;"), "</r>")},
      {"references in an attribute", Fill(size, "<r a='", each("&amp;"), "'/>")},
      {"names of 50,000 bytes",
       Fill(size, "<r>", each("<" + std::string(Limits::kNameBytes, 'n') + "/>"), "</r>")},
      {"ill-formed: bare ampersands", Fill(size, "<r>", each("&"), "</r>")},
      {"ill-formed: mismatched tags", Fill(size, "<r>", each("<e></f>"), "</r>")},
      {"ill-formed: attributes named with digits",
       Fill(
           size, "<r>", [](size_t i) { return "<e 0" + std::to_string(i) + "=''/>"; }, "</r>")},
      {"past the limits: 100,000 attributes", "<a" + AttributesElement(100000, 0).substr(2)},
      {"past the limits: 100,000 levels", Repeat("<a>", 100000) + Repeat("</a>", 100000)},
      {"past the limits: one byte too many", "<a>" + std::string(size + 1 - 7, 'x') + "</a>"},
  };
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  double honest = 0;
  for (const Text& t : Texts()) {
    double best = 0;
    bool loaded = false;
    for (int round = 0; round < rounds; ++round) {
      const auto start = std::chrono::steady_clock::now();
      quorvane::xml::Document document;
      loaded = document.load(t.text);
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      best = round == 0 ? took.count() : std::min(best, took.count());
    }
    if (honest == 0) honest = best;
    std::printf("%-48s %9zu bytes  %-7s %9.1f ms  %6.2f x\n", t.name.c_str(), t.text.size(),
                loaded ? "loads" : "refused", best, best / honest);
  }
  return 0;
}
