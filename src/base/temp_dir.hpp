#pragma once
// Private temporary folders.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace base {

// Creates a new folder "<the user's temporary folder>/<prefix><random decimal number>" that only
// this user can open (mode 0700; on Windows an access list granting the current user alone).
// The folder is always a new one, made exclusively: on a name clash another number is drawn. The
// number comes from a secure random source, so nobody can prepare the name ahead.
// Blocks briefly on the file system; any thread may call it.
[[nodiscard]] Result<std::filesystem::path> makePrivateTempDir(std::string_view prefix);

namespace detail {
enum class Made { made, exists };
// Creates exactly `path`, private to this user; `exists` when the name is taken. Per system.
Result<Made> makePrivateDir(const std::filesystem::path& path);
}  // namespace detail

}  // namespace base
