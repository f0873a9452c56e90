// Calls LogOff through the registry with the LoginXML in a file, prints the answer and exits 0
// when it is "True".
#include <quorvane/interface.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer LOGIN_XML_FILE\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::string login((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  try {
    quorvane::InterfaceClient quorvane;
    std::string answer = quorvane.LogOff(login);
    std::cout << answer << "\n";
    return answer == "True" ? 0 : 1;
  } catch (const quorvane::Error& e) {
    std::cerr << e.source() << " (" << e.code() << "): " << e.description() << "\n";
    return 1;
  }
}
