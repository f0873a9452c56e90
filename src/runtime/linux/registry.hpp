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
#include <vector>

namespace quorvane::runtime {

struct ClassEntry {
  std::string clsid;
  std::string library;  // absolute path
};

// The registry a registration writes to. The user's own is read over the system's.
enum class RegistryScope {
  system,  // /etc/quorvane/registry
  user     // $XDG_CONFIG_HOME/quorvane/registry, else ~/.config/quorvane/registry
};

class Registry {
 public:
  static const char* const kSystemPath;
  // The file QUORVANE_REGISTRY names, when it is set: then the only registry, read and written.
  static std::optional<std::string> named_path();
  // The user's own registry file; empty when neither XDG_CONFIG_HOME nor HOME names a folder.
  static std::string user_path();
  // Where a registration writes unless told: the system registry for root, the user's otherwise.
  static RegistryScope default_scope();
  // The file a write to scope changes: the named one when QUORVANE_REGISTRY is set.
  static std::string path_for(RegistryScope scope);

  // The registry in force: the named file alone; else the user's entries over the system's, so
  // that a class or setting in the user's registry replaces the one of that name in the
  // system's, and every other name falls through. Throws as load does, for either file.
  static Registry in_force();

  // Reads the file at path; a missing file is an empty registry. Throws Error (QV_E_REGISTRY) for a
  // line it cannot read, and QV_E_UNSAFE_FILE for a file others can write.
  static Registry load(const std::string& path);
  // Parses registry text; line numbers in errors count from 1.
  static Registry parse(const std::string& text, const std::string& origin);

  // The file's text: every line as it was read, comments included, with the entries changed
  // since in their places and new entries at the end.
  std::string to_text() const;
  // Writes a temporary file beside path and renames it over path.
  void save(const std::string& path) const;

  const ClassEntry* find_class(const std::string& progid) const;
  const std::map<std::string, ClassEntry>& classes() const noexcept { return classes_; }
  const std::map<std::string, std::string>& settings() const noexcept { return settings_; }
  std::optional<std::string> setting(const std::string& key) const;

  void add_class(const std::string& progid, ClassEntry entry);
  bool remove_class(const std::string& progid);
  void set_setting(const std::string& key, const std::string& value);

 private:
  // Puts line where the entry of that kind and name stands (the first such line; any later ones
  // go), or at the end; an empty line removes the entry.
  void place_line(const std::string& kind, const std::string& name, const std::string& line);

  std::map<std::string, ClassEntry> classes_;
  std::map<std::string, std::string> settings_;
  std::vector<std::string> lines_;  // as read, then as changed
};

// Runs update on the registry at path_for(scope) under an exclusive lock, then saves it.
// Returns the file it changed.
std::string update_registry(RegistryScope scope, const std::function<void(Registry&)>& update);

// The scope a registration on this thread writes to: a library's DllRegisterServer calls back
// into the runtime (qv_registry_add_class) on the thread that runs it.
class RegistrationScope {
 public:
  explicit RegistrationScope(RegistryScope scope);
  ~RegistrationScope();
  RegistrationScope(const RegistrationScope&) = delete;
  RegistrationScope& operator=(const RegistrationScope&) = delete;
  // The scope of the registration running on this thread, else the default.
  static RegistryScope current();

 private:
  std::optional<RegistryScope> outer_;
};

}  // namespace quorvane::runtime
