/*
 * Creates a directory with its access list set in the creating call itself, so it never exists
 * with inherited permissions: the user's SID from the process token goes into an SDDL string,
 * which becomes the descriptor for CreateDirectoryW.
 */
#include <windows.h>
#include <sddl.h>

#include <vector>

#include "base/temp_dir.hpp"
#include "platform/windows/win_util.hpp"

namespace base::detail {

namespace {

// "D:P(A;OICI;FA;;;<user>)": a protected access list (nothing inherited from the parent) with one
// entry, full control for the current user, passed on to every file made inside.
std::optional<std::wstring> ownerOnlySddl() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
  win::Handle token(raw);
  DWORD size = 0;
  // This call has no buffer and is expected to fail; it serves to report the size needed, and a
  // size still zero counts as failure below.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  if (!size || !GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) return std::nullopt;
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) return std::nullopt;
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  return sddl;
}

}  // namespace

Result<Made> makePrivateDir(const std::filesystem::path& path) {
  std::string shown = win::toUtf8(path.native());
  auto sddl = ownerOnlySddl();
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!sddl || !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl->c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return Error("mkdir " + shown + ": " + win::systemText(GetLastError()));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  BOOL ok = CreateDirectoryW(path.c_str(), &sa);
  // Read before LocalFree, which may overwrite the thread's last error.
  DWORD err = GetLastError();
  LocalFree(sd);
  if (ok) return Made::made;
  // Whatever already has this path, file or directory, keeps its old access list; the new one is
  // not applied.
  if (err == ERROR_ALREADY_EXISTS) return Made::exists;
  return Error("mkdir " + shown + ": " + win::systemText(err));
}

}  // namespace base::detail
