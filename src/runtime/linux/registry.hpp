// The registry file: programmatic identifiers to classes and libraries, plus deployment settings.
//
// One entry a line, fields separated by tabs; lines starting with '#' are comments:
//
//   class<TAB>Quorvane.Interface<TAB>5b7e0b1c-...<TAB>/usr/lib/x86_64-linux-gnu/libquorvane.so.1
//   setting<TAB>login.progid<TAB>Quorvane.HostLogin
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvane::runtime {

struct ClassEntry {
  std::string clsid;
  std::string library;  // absolute path
};

class Registry {
 public:
  // The file in force: $QUORVANE_REGISTRY, else the user's own when it exists (or when writing),
  // else /etc/quorvane/registry.
  static std::string path_for_reading();
  static std::string path_for_writing();

  // Reads the file at path; a missing file is an empty registry. Throws Error (QV_E_REGISTRY) for a
  // line it cannot read, and QV_E_UNSAFE_FILE for a file others can write.
  static Registry load(const std::string& path);
  // Parses registry text; line numbers in errors count from 1.
  static Registry parse(const std::string& text, const std::string& origin);

  std::string to_text() const;
  // Writes a temporary file beside path and renames it over path.
  void save(const std::string& path) const;

  const ClassEntry* find_class(const std::string& progid) const;
  const std::map<std::string, ClassEntry>& classes() const noexcept { return classes_; }
  std::optional<std::string> setting(const std::string& key) const;

  void add_class(const std::string& progid, ClassEntry entry);
  bool remove_class(const std::string& progid);
  void set_setting(const std::string& key, const std::string& value);

 private:
  std::map<std::string, ClassEntry> classes_;
  std::map<std::string, std::string> settings_;
};

// Runs update on the registry at path_for_writing() under an exclusive lock, then saves it.
void update_registry(const std::function<void(Registry&)>& update);

}  // namespace quorvane::runtime
