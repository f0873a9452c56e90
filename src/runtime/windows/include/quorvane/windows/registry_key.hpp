// An owned registry key, and the reads and writes the runtime makes with it.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace quorvane::windows {

class RegistryKey {
 public:
  RegistryKey() noexcept = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  RegistryKey(RegistryKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
  RegistryKey& operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
      close();
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  ~RegistryKey() { close(); }

  // The key at path under root, or nothing when it does not exist. Throws Error (QV_E_REGISTRY)
  // when it exists but cannot be opened; name is how messages call the key.
  static std::optional<RegistryKey> open(HKEY root, const std::wstring& path,
                                         const std::string& name);
  // The key at path under root, created with its parents when missing. Throws Error.
  static RegistryKey create(HKEY root, const std::wstring& path, const std::string& name);

  // A string value (the key's default value for an empty name), or nothing when it is absent.
  // Throws Error when it is no string or cannot be read.
  std::optional<std::wstring> string_value(const std::wstring& value_name) const;
  // Writes a string value. Throws Error.
  void set_string_value(const std::wstring& value_name, const std::wstring& text) const;

  HKEY get() const noexcept { return key_; }

 private:
  explicit RegistryKey(HKEY key, std::string name) noexcept : key_(key), name_(std::move(name)) {}
  void close() noexcept {
    if (key_) RegCloseKey(std::exchange(key_, nullptr));
  }

  HKEY key_ = nullptr;
  std::string name_;
};

// Removes the key at path under root with everything below it; nothing when it is absent.
// Throws Error when it exists and cannot be removed.
void remove_key_tree(HKEY root, const std::wstring& path, const std::string& name);

}  // namespace quorvane::windows
