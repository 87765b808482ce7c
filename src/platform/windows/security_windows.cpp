#include "platform/windows/security_windows.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/windows/win_text.hpp"
#include "platform/windows/win_util.hpp"

namespace base::win {

using winplat::systemText;

Result<SecurityDescriptor> SecurityDescriptor::fromSddl(std::wstring_view sddl) {
  std::wstring text(sddl);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return Error("ConvertStringSecurityDescriptorToSecurityDescriptor: " + systemText(GetLastError()));
  }
  return SecurityDescriptor(sd);
}

std::optional<std::wstring> daclSddl(PSECURITY_DESCRIPTOR sd) {
  wchar_t* text = nullptr;
  if (!sd || !ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                                   nullptr)) {
    return std::nullopt;
  }
  std::wstring out(text);
  LocalFree(text);
  return out;
}

Result<std::wstring> daclSddlOf(HANDLE handle) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  DWORD rc = GetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) return Error("GetSecurityInfo: " + systemText(rc));
  auto text = daclSddl(sd);
  LocalFree(sd);
  if (!text) return Error("ConvertSecurityDescriptorToStringSecurityDescriptor: " + systemText(GetLastError()));
  return *text;
}

Result<std::wstring> currentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return Error("OpenProcessToken: " + systemText(GetLastError()));
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return Error("GetTokenInformation: " + systemText(GetLastError()));
  std::vector<BYTE> buf(size);
  if (!GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size)) {
    return Error("GetTokenInformation: " + systemText(GetLastError()));
  }
  wchar_t* sid = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) {
    return Error("ConvertSidToStringSid: " + systemText(GetLastError()));
  }
  std::wstring out(sid);
  LocalFree(sid);
  return out;
}

std::wstring privateDirSddl(std::wstring_view userSid, base::Admit admit) {
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(userSid) + L")";
  if (admit == Admit::ownerAndAdmins) sddl += L"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
  return sddl;
}

Result<SecurityDescriptor> privateDirDescriptor(base::Admit admit) {
  auto sid = currentUserSid();
  if (!sid.ok()) return sid.error();
  return SecurityDescriptor::fromSddl(privateDirSddl(*sid, admit));
}

Result<SecurityDescriptor> adminsOnlyDescriptor() { return SecurityDescriptor::fromSddl(kAdminsOnlySddl); }

}  // namespace base::win
