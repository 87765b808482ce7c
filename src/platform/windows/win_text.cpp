/*
 * Converts text between UTF-8 and UTF-16 and turns a Win32 error code into a base::Error. Each
 * conversion calls the API twice, first for the length and then to fill a string of that size. The
 * error builder passes the system's message through the UTF-8 conversion and trims it before
 * adding the code.
 */
#include "platform/windows/win_text.hpp"

#include "base/text.hpp"

namespace winplat {

std::wstring wide(std::string_view utf8) {
  // The API reports a length of 0 as an error, so empty text returns early.
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

base::Error lastError(std::string_view what, DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string message = n ? base::trimSpace(narrow(std::wstring_view(buf, n))) : "error";
  if (buf) LocalFree(buf);
  return base::Error(base::cat(what, ": ", message, " (", static_cast<unsigned long>(code), ")"));
}

}  // namespace winplat
