// Prints registry keys with everything below them, for comparing with what registration should
// have written: for each key named on the command line (HKLM\... or HKCU\...), "[KEY]" and its
// values as NAME=TEXT ("@" for the default value), then each subkey the same way, names in
// ordinal order; "[KEY] absent" for a key that does not exist. Output is UTF-8.
//
//   quorvane-registry-probe KEY...
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// unique_ptr skips its deleter when it holds null, so an empty Key never reaches RegCloseKey. The
// predefined roots travel as plain HKEY values and are not closed here.
struct KeyClose {
  void operator()(HKEY key) const noexcept { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyClose>;

// The result is an empty Key on any failure, a refused read as well as a missing key, so callers
// need only test the Key.
Key open_key(HKEY parent, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
  return Key(key);
}

std::string utf8(const std::wstring& text) {
  // A length of zero makes WideCharToMultiByte fail, so empty text returns before the call.
  if (text.empty()) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes,
                      nullptr, nullptr);
  return out;
}

std::wstring wide(const char* text) {
  // With -1 as length the count includes the closing NUL: "HKLM" gives 5 units, and the resize
  // below cuts them back to 4.
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), units);
  out.resize(out.size() - 1);
  return out;
}

std::string value_text(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // The registry stores a size in bytes, and the closing NUL may or may not be part of it. For
    // "ab" stored with its NUL, 6 bytes give 3 units, and the loop trims them to 2.
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return utf8(text);
  }
  // The size test keeps the copy below within the four bytes of number.
  if (type == REG_DWORD && data.size() == 4) {
    DWORD number;
    std::copy(data.begin(), data.end(), reinterpret_cast<BYTE*>(&number));
    return "dword:" + std::to_string(number);
  }
  return "type " + std::to_string(type) + ", " + std::to_string(data.size()) + " bytes";
}

void print_key(HKEY key, const std::wstring& shown) {
  std::printf("[%s]\n", utf8(shown).c_str());
  std::vector<std::pair<std::wstring, std::string>> values;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD name_size = 16384, type = 0, data_size = 0;
    // This first call has no data buffer and only asks for the type and the data's size. It also
    // overwrites name_size with the name's length, which is why the size is set again before the
    // second call.
    if (RegEnumValueW(key, i, name, &name_size, nullptr, &type, nullptr, &data_size) !=
        ERROR_SUCCESS)
      break;
    std::vector<BYTE> data(data_size);
    name_size = 16384;
    RegEnumValueW(key, i, name, &name_size, nullptr, &type, data.data(), &data_size);
    data.resize(data_size);
    // A key's default value has an empty name, so name_size is 0 and "@" stands in for it.
    values.emplace_back(name_size ? std::wstring(name, name_size) : L"@", value_text(type, data));
  }
  // Enumeration order is not guaranteed, so sorting is what makes two outputs comparable.
  std::sort(values.begin(), values.end());
  for (const auto& [name, text] : values) std::printf("%s=%s\n", utf8(name).c_str(), text.c_str());
  std::vector<std::wstring> subkeys;
  for (DWORD i = 0;; ++i) {
    // Key names have at most 255 characters, which leaves room for the NUL.
    wchar_t name[256];
    DWORD name_size = 256;
    if (RegEnumKeyExW(key, i, name, &name_size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    subkeys.emplace_back(name, name_size);
  }
  std::sort(subkeys.begin(), subkeys.end());
  // Each level keeps its own handle open until its subkeys are printed. A subkey that cannot be
  // opened prints nothing.
  for (const std::wstring& name : subkeys)
    if (Key subkey = open_key(key, name)) print_key(subkey.get(), shown + L"\\" + name);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring path = wide(argv[i]);
    // For HKCU\Software\X the root is HKCU and the rest is Software\X. Without a backslash the
    // whole argument becomes the root, and the key is shown as absent.
    const size_t slash = path.find(L'\\');
    const std::wstring root = path.substr(0, slash);
    HKEY base = root == L"HKLM"   ? HKEY_LOCAL_MACHINE
                : root == L"HKCU" ? HKEY_CURRENT_USER
                                  : nullptr;
    Key key =
        base && slash != std::wstring::npos ? open_key(base, path.substr(slash + 1)) : nullptr;
    if (key)
      print_key(key.get(), path);
    else
      std::printf("[%s] absent\n", argv[i]);
  }
  return 0;
}
