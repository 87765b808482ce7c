#pragma once
// File helpers with error values instead of exceptions. Paths are UTF-8 std::filesystem paths.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

namespace fs = std::filesystem;

Result<std::string> readFile(const fs::path& path);
// Writes the whole file (created or truncated) with the given POSIX permission bits where the
// system has them.
Error writeFile(const fs::path& path, std::string_view data, fs::perms mode = fs::perms(0644));
// Writes path + ".tmp", then renames it over path, so a reader sees the old or the new content
// and never a torn file. The temporary file is removed on failure.
Error writeFileAtomic(const fs::path& path, std::string_view data, fs::perms mode = fs::perms(0600));
// Deletes a file or folder tree; a missing path is success.
Error removeAll(const fs::path& path);

// A path from UTF-8 text and back. A plain std::string would be read in the system's code page
// on Windows, which cannot hold every name.
inline fs::path pathFromUtf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }
inline std::string utf8Text(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// The text of a std::error_code as the system words it, for error messages.
Error systemError(std::string_view what, const fs::path& path, const std::error_code& ec);

}  // namespace base
