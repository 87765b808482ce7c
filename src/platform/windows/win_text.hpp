#pragma once
// UTF-8 inside, UTF-16 at the Win32 call: the one place where text changes form, and the one
// place that turns a Win32 error code into words.
//
// Text that is not well-formed (a byte that is not UTF-8, a UTF-16 surrogate without its
// partner) is refused, never mended: toWide and toUtf8 give nothing, and the caller says so. A
// path, registry value, argument or object name that changed on the way would name something
// else without anyone seeing it. Only text a person reads (a label, a message box, a painted
// line, the words of an error) goes through the shown forms, which put U+FFFD where the pair
// refuses, so that the reader sees that something was there.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace winplat {

[[nodiscard]] std::optional<std::wstring> toWide(std::string_view utf8);
[[nodiscard]] std::optional<std::string> toUtf8(std::wstring_view utf16);

// For reading only: the pair's result, or, where the pair refuses, the text with U+FFFD in place
// of each byte that begins no whole UTF-8 character, or of each lone surrogate.
[[nodiscard]] std::wstring shownWide(std::string_view utf8);
[[nodiscard]] std::string shownUtf8(std::wstring_view utf16);

// The system's own sentence for an error code ("Access is denied."), as Go prints it; "winapi
// error #N" for a code the system has no words for.
[[nodiscard]] std::string systemText(DWORD code);
// "what: <the system's sentence> (code)" for a Win32 error code.
[[nodiscard]] base::Error lastError(std::string_view what, DWORD code);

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
