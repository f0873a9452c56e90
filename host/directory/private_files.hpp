// The files of the stand-in host on the platform's file system: where the directory is, and how
// its files are made and checked private to their owner. create_private_folders and
// require_private_database_file (host_directory.hpp) are the platform's too.
#pragma once

#include <filesystem>
#include <string>

namespace quorvane::host {

// A path of UTF-8 text, whatever code page the platform's narrow strings are in; written back with
// "/" between its parts, which Windows takes too.
inline std::filesystem::path utf8_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8_string(const std::filesystem::path& path) {
  std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

// $QUORVANE_HOST, or the platform's default place for the directory's SQLite file when it is
// not set. Throws Error when there is neither.
std::string host_directory_setting();

// path as the database drivers are given it: a path from the root of the file system as given,
// any other path completed from the current folder.
std::string database_file_path(const std::string& path);

bool file_exists(const std::string& path);

// Makes an empty file at path that its owner alone may read or write; a file that exists is left
// as it is. Throws Error when the file cannot be made.
void create_private_file(const std::string& path);

// Replaces what is at path with a new file holding text, that its owner alone may read. Throws
// std::runtime_error when it cannot be written.
void write_private_file(const std::string& path, const std::string& text);

}  // namespace quorvane::host
