// A payment system calling Quorvane.Interface from C++, through the typed method table:
// LogOff, GetCustomers with the problem report taken by the caller instead of a window, and a
// failure reaching the caller as quorvane::Error.
//
// usage: payment_system LOGIN_XML_FILE
//
// Build: find_package(Quorvane), link Quorvane::runtime, and Quorvane::component for
// qv_set_problem_presenter; or with pkg-config alone:
//   c++ -std=c++20 payment_system.cpp $(pkg-config --cflags --libs quorvane-component)
#include <quorvane/interface.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Receives a problem report on the calling thread: every message is followed by a carriage return.
void CollectReport(const char* text, size_t size, void* context) {
  static_cast<std::string*>(context)->append(text, size);
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: payment_system LOGIN_XML_FILE\n";
    return 2;
  }
  std::string report;
  // No operator at a screen: problem reports come here instead of a modal window.
  qv_set_problem_presenter(&CollectReport, &report);
  try {
    std::string login = ReadFile(argv[1]);
    quorvane::InterfaceClient quorvane;  // a new Quorvane.Interface, created through the registry

    // A foreseen refusal is the method's text result (the host's reason), never an exception.
    std::string answer = quorvane.LogOff(login);
    std::cout << "LogOff: " << answer << "\n";
    if (answer != "True") return 1;

    std::string customers = quorvane.GetCustomers(login);
    std::cout << "GetCustomers: " << Occurrences(customers, "<Records>") << " customers\n";
    std::replace(report.begin(), report.end(), '\r', '\n');
    std::cout << "problem report:\n" << report;
    if (customers.empty() || report.empty()) return 1;

    // A failure (here the conversion of a Year that is no number) ends the method and is raised.
    try {
      std::string broken = "<Info><LoginInfo><Year>明年</Year></LoginInfo></Info>";
      quorvane.LogOff(broken);
    } catch (const quorvane::Error& e) {
      std::cout << "failure: " << e.source() << " (" << e.code() << "): " << e.description()
                << "\n";
      return 0;
    }
    std::cerr << "a Year that is no number was accepted\n";
    return 1;
  } catch (const quorvane::Error& e) {
    std::cerr << "failure: " << e.source() << " (" << e.code() << "): " << e.description() << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
  }
  return 1;
}
