#include <sys/stat.h>

#include <cerrno>

#include "base/temp_dir.hpp"
#include "platform/linux/posix_util.hpp"

namespace base::detail {

Result<Made> makePrivateDir(const std::filesystem::path& path, Admit) {
  // mkdir fails on any existing name (also a planted link) and gives 0700 from the start: never
  // a moment where another user could look in. Root needs no grant of its own.
  if (::mkdir(path.c_str(), 0700) == 0) return Made::made;
  if (errno == EEXIST) return Made::exists;
  return Error("mkdir " + path.string() + ": " + posix::errnoText(errno));
}

}  // namespace base::detail
