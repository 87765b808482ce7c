#include "platform/windows/win_text.hpp"

#include <climits>

#include "base/text.hpp"

namespace winplat {
namespace {

// Both calls take an int length: a text of 2 GiB or more is refused rather than cut short.
bool fits(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

}  // namespace

// With the strict flags both calls fail on what is not well-formed instead of writing U+FFFD.
std::optional<std::wstring> toWide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (!fits(utf8.size())) return std::nullopt;
  const int len = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, out.data(), n) != n) return std::nullopt;
  return out;
}

std::optional<std::string> toUtf8(std::wstring_view utf16) {
  if (utf16.empty()) return std::string();
  if (!fits(utf16.size())) return std::nullopt;
  const int len = static_cast<int>(utf16.size());
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), len, out.data(), n, nullptr, nullptr) != n) {
    return std::nullopt;
  }
  return out;
}

// Made well-formed first, so that the strict pair takes them: the system's own lenient forms
// differ between versions (wine's swallows the character after a cut-short one).
std::wstring shownWide(std::string_view utf8) {
  if (auto exact = toWide(utf8)) return *exact;
  return toWide(base::wellFormed(utf8)).value_or(std::wstring());
}

std::string shownUtf8(std::wstring_view utf16) {
  if (auto exact = toUtf8(utf16)) return *exact;
  std::wstring mended(utf16);
  for (std::size_t i = 0; i < mended.size(); ++i) {
    const bool high = mended[i] >= 0xD800 && mended[i] <= 0xDBFF;
    const bool low = mended[i] >= 0xDC00 && mended[i] <= 0xDFFF;
    if (high && i + 1 < mended.size() && mended[i + 1] >= 0xDC00 && mended[i + 1] <= 0xDFFF) {
      ++i;  // a whole pair
    } else if (high || low) {
      mended[i] = 0xFFFD;
    }
  }
  return toUtf8(mended).value_or(std::string());
}

std::string systemText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n && buf ? base::trimSpace(shownUtf8(std::wstring_view(buf, n))) : std::string();
  if (buf) LocalFree(buf);
  return text.empty() ? "winapi error #" + std::to_string(code) : text;
}

base::Error lastError(std::string_view what, DWORD code) {
  return base::Error(base::cat(what, ": ", systemText(code), " (", static_cast<unsigned long>(code), ")"));
}

}  // namespace winplat
