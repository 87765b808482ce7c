/*
 * Draws random names under the system's temporary folder until detail::makePrivateDir creates a
 * folder that was not there before. A taken name leads to another draw, while an error from that
 * call ends the loop at once and is returned.
 */
#include "base/temp_dir.hpp"

#include <sodium.h>

#include <string>

namespace base {

namespace {
std::string shown(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
}  // namespace

Result<std::filesystem::path> makePrivateTempDir(std::string_view prefix, Admit admit) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return Error("mkdir " + std::string(prefix) + "*: no usable temporary folder: " + ec.message());
  // Must come before the first randombytes_random. sodium_init returns 1 when the library is
  // already set up, so only a negative value is a failure.
  if (sodium_init() < 0) return Error("mkdir temporary folder: no secure random source");
  // Clashes are rare (a 32-bit number); a long run of them means something else is wrong.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::filesystem::path candidate = base / (std::string(prefix) + std::to_string(randombytes_random()));
    auto made = detail::makePrivateDir(candidate, admit);
    if (!made.ok()) return made.error();
    if (*made == detail::Made::made) return candidate;
  }
  return Error("mkdir " + shown(base / (std::string(prefix) + "*")) + ": too many names taken");
}

}  // namespace base
