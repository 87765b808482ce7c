#pragma once
// UTF-8 inside, UTF-16 at the Win32 call.
#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace winplat {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// "what: <system message> (code)" for a Win32 error code.
base::Error lastError(std::string_view what, DWORD code);

// Owns an HKEY.
class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : key_(key) {}
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& o) noexcept : key_(o.key_) { o.key_ = nullptr; }
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }
  HKEY* put() { return &key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace winplat
