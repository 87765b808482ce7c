#pragma once
// Private temporary folders.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace base {

// Who may open a private temporary folder besides the user who made it.
enum class Admit {
  ownerOnly,
  // The system and the administrators too, for a folder handed to an elevated step: on Windows a
  // standard user's consent prompt elevates an administrator's account, which must still reach
  // the folder. On Linux the step runs as root, which reaches any folder: the folder stays 0700.
  ownerAndAdmins,
};

// Creates a new folder "<the user's temporary folder>/<prefix><random decimal number>" that only
// this user can open (mode 0700; on Windows a protected access list granting the current user
// alone, or with Admit::ownerAndAdmins also the system and the built-in administrators).
// The folder is always a new one, made exclusively: on a name clash another number is drawn. The
// number comes from a secure random source, so nobody can prepare the name ahead.
// Blocks briefly on the file system; any thread may call it.
[[nodiscard]] Result<std::filesystem::path> makePrivateTempDir(std::string_view prefix, Admit admit = Admit::ownerOnly);

namespace detail {
enum class Made { made, exists };
// Creates exactly `path`, private to this user (and to whom `admit` names); `exists` when the
// name is taken. Per system.
Result<Made> makePrivateDir(const std::filesystem::path& path, Admit admit = Admit::ownerOnly);
}  // namespace detail

}  // namespace base
