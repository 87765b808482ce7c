#include <windows.h>

#include "base/temp_dir.hpp"
#include "platform/windows/security_windows.hpp"
#include "platform/windows/win_text.hpp"

namespace base::detail {

Result<Made> makePrivateDir(const std::filesystem::path& path, Admit admit) {
  std::string shown = winplat::shownUtf8(path.native());
  // The access list is given with the folder, so there is no moment with the parent's inherited one.
  auto sd = win::privateDirDescriptor(admit);
  if (!sd.ok()) return Error("mkdir " + shown + ": " + sd.error().text());
  SECURITY_ATTRIBUTES sa = sd->attributes();
  if (CreateDirectoryW(path.c_str(), &sa)) return Made::made;
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS) return Made::exists;
  return Error("mkdir " + shown + ": " + winplat::systemText(err));
}

}  // namespace base::detail
