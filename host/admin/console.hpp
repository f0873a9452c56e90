// What quorvane-host needs of the platform it runs on: its command line, the terminal a password
// is typed on, the local time and the machine's name.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace quorvane::host::console {

// Makes standard input, output and error carry bytes as they are, so that the tool prints what it
// prints on every platform, line ends included.
void use_byte_streams();

// The words after the program's name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);

// True when standard input is a terminal (a console) that a person types on.
bool input_is_terminal();

// Shows prompt on standard error and reads one line from the terminal without showing what is
// typed; the terminal is as it was afterwards, also when the tool is interrupted.
std::string ask_without_echo(const char* prompt);

// The local date and time now.
std::tm local_now();

// The machine's host name; "localhost" when it has none.
std::string host_name();

}  // namespace quorvane::host::console
