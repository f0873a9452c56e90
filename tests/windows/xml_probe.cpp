// Prints, for every case, exactly what the XML document gives: whether the text loads, every node
// its reading functions reach with names, attribute values by position and texts, what it writes,
// and what it writes after a change. Built for Linux and for Windows; the Windows stage compares
// the two outputs byte for byte, so the output holds nothing that depends on the platform.
//
//   xml_probe CASES_DIR OUTPUT_FILE
//   xml_probe --apartments OUTPUT_FILE    (Windows only)
//   xml_probe --threads OUTPUT_FILE       (Windows only)
//
// The cases are the files of CASES_DIR (each file's bytes are one text, in the order of the
// files' names) and the texts too large or too regular to keep as files, built here. On Windows,
// --apartments prints instead whether documents load on threads in each COM apartment state and
// whether the thread is left in the state it was found in; --threads whether eight threads at once
// load as one does.
#include "xml/document.hpp"

#include <quorvane/error.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <objbase.h>

#include <thread>
#endif

namespace {

namespace fs = std::filesystem;
using quorvane::xml::Document;
using quorvane::xml::Node;

struct Case {
  std::string name, text;
};

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// count attributes named in no order of their names, each with a blank before it.
std::string Attributes(size_t count) {
  std::string out;
  for (size_t i = count; i-- > 0;)
    out += " n" + std::to_string(i * 7919 % count) + "='" + std::to_string(i) + "'";
  return out;
}

// Texts too large or too regular to keep as files: among them each of the document's limits, met
// and passed by one.
std::vector<Case> BuiltCases() {
  using quorvane::xml::Limits;
  const auto nested = [](size_t levels, std::string_view content) {
    return Repeat("<a>", levels) + std::string(content) + Repeat("</a>", levels);
  };
  const std::string name(Limits::kNameBytes, 'n'), longer = name + "n";
  const std::string many = Attributes(Limits::kAttributes),
                    more = Attributes(Limits::kAttributes + 1);
  const auto sized = [](size_t bytes, std::string_view piece) {
    return "<a>" + Repeat(piece, (bytes - 7) / piece.size()) + "</a>";
  };
  std::string lines;
  for (int i = 0; i < 20000; ++i) lines += "<r i='" + std::to_string(i) + "'>值 " + "\r\n</r>\r\n";
  return {
      {"built: 100000 levels", nested(100000, "x")},
      {"built: 100000 levels, unclosed", Repeat("<a>", 100000) + "x"},
      {"built: 10 MB of text", "<a>" + Repeat("0123456789abcdef", 10 * 1024 * 1024 / 16) + "</a>"},
      {"built: 250 levels", nested(250, "<b x='1'>x</b>\n")},
      {"built: levels at the limit", nested(Limits::kDepth, "x")},
      {"built: levels past the limit", nested(Limits::kDepth + 1, "x")},
      {"built: an empty element at the deepest level", nested(Limits::kDepth - 1, "<e/>")},
      {"built: an empty element past the deepest level", nested(Limits::kDepth, "<e/>")},
      {"built: 8 MB of text", "<a>" + Repeat("0123456789abcdef", 8 * 1024 * 1024 / 16) + "</a>"},
      {"built: text at the size limit", sized(Limits::kTextBytes, "x")},
      {"built: text past the size limit", sized(Limits::kTextBytes + 1, "x")},
      {"built: Chinese text at the size limit", sized(Limits::kTextBytes - 1, "值")},
      {"built: attributes at the limit, in no order", "<a" + many + "/>"},
      {"built: attributes past the limit", "<a" + more + "/>"},
      {"built: attributes past the limit on an inner element", "<r><a" + more + ">x</a></r>"},
      {"built: attributes at the limit on each of many elements",
       "<r>" + Repeat("<a" + many + "/>", 20) + "</r>"},
      {"built: 100000 attributes", "<a" + Attributes(100000) + "/>"},
      {"built: an element's name at the limit", "<" + name + "/>"},
      {"built: an element's name past the limit", "<" + longer + "/>"},
      {"built: an attribute's name at the limit", "<a " + name + "='1'/>"},
      {"built: an attribute's name past the limit", "<a " + longer + "='1'/>"},
      {"built: an instruction's name at the limit", "<a><?" + name + " x?></a>"},
      {"built: an instruction's name past the limit", "<a><?" + longer + " x?></a>"},
      {"built: markup past the limits in a comment, a CDATA section and an instruction",
       "<a><!--" + nested(300, "<b" + more + "/>") + "--><![CDATA[" +
           nested(300, "<b" + more + "/>") + "]]><?p " + nested(300, "<b" + more + "/>") +
           "?></a>"},
      {"built: attributes past the limit in quoted values",
       "<a v=\"" + Repeat(" x='1'", 300) + "\" w='" + Repeat(" y=&quot;1&quot;", 300) + "'/>"},
      {"built: 20000 records with CRLF", "<Info>\r\n" + lines + "</Info>"},
      {"built: 100000 empty elements", "<Info>" + Repeat("<e/>", 100000) + "</Info>"},
  };
}

std::vector<Case> FileCases(const fs::path& dir) {
  std::vector<fs::path> paths;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<Case> cases;
  for (const fs::path& path : paths) {
    std::ifstream in(path, std::ios::binary);
    cases.push_back({path.filename().string(), std::string(std::istreambuf_iterator<char>(in),
                                                           std::istreambuf_iterator<char>())});
  }
  return cases;
}

// A value on one line: control bytes and the backslash escaped, a long value as its length and a
// hash of its bytes.
std::string Shown(std::string_view value) {
  char buffer[64];
  if (value.size() > 160) {
    uint64_t hash = 0xcbf29ce484222325;
    for (unsigned char c : value) hash = (hash ^ c) * 0x100000001b3;
    std::snprintf(buffer, sizeof buffer, "<%zu bytes, hash %016llx>", value.size(),
                  static_cast<unsigned long long>(hash));
    return buffer;
  }
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == '\\' || c == '"') {
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A line of a label and a value.
void Line(std::string& out, std::string_view label, std::string_view value) {
  out += label;
  out += ' ';
  out += Shown(value);
  out += '\n';
}

// The path of the document element, from the name the document writes.
std::string RootPath(const std::string& written) {
  const size_t end = written.find_first_of(" />", 1);
  std::string path = written.substr(0, end);
  path[0] = '/';
  return path;
}

// Every node below the document element in document order, without recursion: the deepest
// documents are deeper than a stack.
void PrintTree(std::string& out, const Node& root) {
  std::vector<std::pair<Node, size_t>> pending = {{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    out += std::to_string(depth);
    if (node.is_element()) {
      out += " element ";
      out += Shown(node.name());
      for (size_t i = 0; const char* value = node.attribute_value(i); ++i) {
        out += ' ';
        out += Shown(value);
      }
      out += node.has_children() ? " children\n" : " empty\n";
    } else {
      Line(out, " text", node.text());
    }
    const std::vector<Node> children = node.children();
    for (auto child = children.rbegin(); child != children.rend(); ++child)
      pending.emplace_back(*child, depth + 1);
  }
}

std::string Describe(const quorvane::Error& e) {
  return "error " + std::to_string(e.code()) + " " + Shown(e.source()) + " " +
         Shown(e.description()) + "\n";
}

std::string Probe(const Case& c) {
  std::string out;
  Document document;
  if (!document.load(c.text)) {
    out += "refused\n";
    Line(out, "written", document.serialize());
    return out;
  }
  const std::string written = document.serialize();
  out += "loaded\n";
  Line(out, "written", written);
  const std::string root_path = RootPath(written);
  Node root = document.select_node(root_path.c_str());
  Line(out, "text", root.text());
  PrintTree(out, root);
  root.append_element("Probe").set_text("\x01<&>\"'\t\r\n]]>值");
  Line(out, "changed", document.serialize());
  if (Node first = root.children().empty() ? Node() : root.children().front(); first.is_element()) {
    first.set_text("");
    Line(out, "emptied", document.serialize());
  }
  return out;
}

// What a path of a form the document does not take gives.
std::string ProbePaths() {
  std::string out;
  Document document;
  document.load("<Info><Bill/></Info>");
  for (const char* path : {"Info/Bill", "/Info/Bill/x", "", "//Bill", "/Info/Bill[1]", "../Info"}) {
    out += "path " + Shown(path) + " ";
    try {
      out += document.select_node(path) ? "found\n" : "none\n";
    } catch (const quorvane::Error& e) {
      out += Describe(e);
    }
  }
  return out;
}

#ifdef _WIN32
// The COM apartment of the calling thread.
std::string ApartmentName() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  const HRESULT result = CoGetApartmentType(&type, &qualifier);
  if (result == CO_E_NOTINITIALIZED ||
      (SUCCEEDED(result) && qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA))
    return "none";
  if (FAILED(result)) return "unknown";
  if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) return "single-threaded";
  if (type == APTTYPE_MTA) return "multithreaded";
  return "other";
}

// Whether documents loaded on eight threads at once, each in no apartment of its own, load or are
// refused as they are on one thread.
std::string ProbeThreads() {
  const std::vector<std::string> texts = {"<Info><Bill s='1'>B1</Bill></Info>", "<a x='1' x='2'/>",
                                          "<!DOCTYPE a><a/>", "<a>\xff</a>", "<a>&#9;<b/></a>"};
  std::vector<std::string> alone;
  for (const std::string& text : texts) {
    Document document;
    alone.push_back(document.load(text) ? document.serialize() : "refused");
  }
  std::vector<int> differing(8, 0);
  std::vector<std::thread> threads;
  for (int& count : differing)
    threads.emplace_back([&texts, &alone, &count] {
      for (int round = 0; round < 20; ++round)
        for (size_t i = 0; i < texts.size(); ++i) {
          Document document;
          if ((document.load(texts[i]) ? document.serialize() : "refused") != alone[i]) ++count;
        }
    });
  for (std::thread& thread : threads) thread.join();
  int total = 0;
  for (int count : differing) total += count;
  return "threads: " + std::to_string(total) + " loads on eight threads differ from one thread's\n";
}

// For a thread in no apartment, in a single-threaded one and in the multithreaded one: whether a
// document loads and reads there, and the thread's apartment before and after.
std::string ProbeApartments() {
  std::string out;
  struct State {
    const char* name;
    bool enter;
    DWORD flags;  // COINIT_MULTITHREADED is 0
  };
  const State states[] = {{"none", false, 0},
                          {"single-threaded", true, COINIT_APARTMENTTHREADED},
                          {"multithreaded", true, COINIT_MULTITHREADED}};
  for (const State& state : states) {
    std::thread([&out, state] {
      const bool entered = state.enter && SUCCEEDED(CoInitializeEx(nullptr, state.flags));
      const std::string before = ApartmentName();
      bool read = true;
      for (int i = 0; i < 3; ++i) {
        Document document;
        read = read && document.load("<a x='1'>\xE5\x80\xBC</a>") &&
               document.select_node("/a").text() == "\xE5\x80\xBC";
      }
      const std::string after = ApartmentName();
      if (entered) CoUninitialize();
      out += "apartment " + std::string(state.name) + ": " + (read ? "read" : "not read") +
             ", before " + before + ", after " + after + ", left " + ApartmentName() + "\n";
    }).join();
  }
  return out;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: xml_probe CASES_DIR OUTPUT_FILE\n");
    return 2;
  }
#ifdef _WIN32
  const std::string_view mode = argv[1];
  if (mode == "--apartments" || mode == "--threads") {
    const std::string answer = mode == "--threads" ? ProbeThreads() : ProbeApartments();
    std::ofstream out(argv[2], std::ios::binary);
    out << answer;
    out.close();
    if (!out) {
      std::fprintf(stderr, "xml_probe: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
#endif
  try {
    std::vector<Case> cases = FileCases(argv[1]);
    for (Case& c : BuiltCases()) cases.push_back(std::move(c));
    std::ofstream out(argv[2], std::ios::binary);
    // A failure of the document itself (no DOM to read with) is printed as the case's answer.
    const auto print = [&out](const std::string& name, auto probe) {
      out << "case " << name << "\n";
      try {
        out << probe();
      } catch (const quorvane::Error& e) {
        out << Describe(e);
      }
    };
    print("paths", ProbePaths);
    for (const Case& c : cases) print(c.name, [&c] { return Probe(c); });
    out.close();
    if (!out) {
      std::fprintf(stderr, "xml_probe: cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xml_probe: %s\n", e.what());
    return 1;
  }
  return 0;
}
