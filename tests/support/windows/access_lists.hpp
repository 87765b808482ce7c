#pragma once
// Reading access lists back in the Windows tests. Wine keeps Unix modes instead of access lists:
// it turns the descriptor a folder is made with into the folder's mode, and answers a read of the
// folder's list with one made from that mode. So under wine the descriptor is read back as built,
// and the folder's own list only as wine's view of it (nobody but the system and the owner, or
// also everybody for a folder made without one); on Windows the folder's list is read back whole.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/security_windows.hpp"
#include "platform/windows/win_text.hpp"
#include "platform/windows/win_util.hpp"

namespace testing_support {

inline bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The SIDs (as text) of the descriptor's access list, in order, checking on the way that the list
// is protected and that every entry allows full control, passed on to files and folders inside.
inline std::vector<std::wstring> fullControlSids(PSECURITY_DESCRIPTOR sd) {
  std::vector<std::wstring> sids;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  EXPECT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the list must not take entries from the folder above";
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  if (!present || !dacl) {
    ADD_FAILURE() << "no access list: everybody may open it";
    return sids;
  }
  ACL_SIZE_INFORMATION size{};
  EXPECT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
  for (DWORD i = 0; i < size.AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) {
      ADD_FAILURE() << "entry " << i << " cannot be read";
      continue;
    }
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) << i;
    EXPECT_EQ(ace->Mask, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS)) << i;
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(&ace->SidStart, &text)) {
      sids.emplace_back(text);
      LocalFree(text);
    }
  }
  return sids;
}

// Wine's view of a folder that nobody but its owner may open: what it reads back for the mode it
// made from a private or an admins-only descriptor (0700 or 0750; a group gets no entry).
inline std::wstring wineViewOfPrivate(const std::wstring& owner) { return L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + owner + L")"; }

// The access list of the folder at `path` as SDDL, read from a handle of the folder itself.
inline std::wstring folderSddl(const std::filesystem::path& path) {
  base::win::Handle dir(CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  if (!dir) return L"(cannot open the folder)";
  auto text = base::win::daclSddlOf(dir.get());
  return text.ok() ? *text : L"(" + winplat::shownWide(text.error().text()) + L")";
}

}  // namespace testing_support
