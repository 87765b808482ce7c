// The access lists of the folders the station makes, built and read back as SDDL.
#include "platform/windows/security_windows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/temp_dir.hpp"
#include "support/paths.hpp"
#include "support/windows/access_lists.hpp"

namespace {

namespace fs = std::filesystem;
using base::Admit;
using testing_support::folderSddl;
using testing_support::fullControlSids;

constexpr const wchar_t* kSystem = L"S-1-5-18";
constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";

struct Case {
  const char* what;
  base::Result<base::win::SecurityDescriptor> (*build)();
  std::wstring sddl;
  std::vector<std::wstring> sids;
};

std::vector<Case> cases(const std::wstring& me) {
  return {
      {"a private folder", [] { return base::win::privateDirDescriptor(Admit::ownerOnly); },
       L"D:P(A;OICI;FA;;;" + me + L")", {me}},
      // The driver step's result folder: an administrator's own account runs the elevated step
      // when the dealer's account is a standard one.
      {"a private folder the elevated step reaches", [] { return base::win::privateDirDescriptor(Admit::ownerAndAdmins); },
       L"D:P(A;OICI;FA;;;" + me + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", {me, kSystem, kAdministrators}},
      // The elevated step's own folder for the library it loads.
      {"the admins-only folder", base::win::adminsOnlyDescriptor,
       L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", {kSystem, kAdministrators}},
  };
}

TEST(FolderAccess, TheDescriptorsBuiltReadBackAsSddl) {
  auto me = base::win::currentUserSid();
  ASSERT_TRUE(me.ok()) << me.error().text();
  ASSERT_TRUE(me->starts_with(L"S-1-5-")) << *me;
  for (const Case& c : cases(*me)) {
    SCOPED_TRACE(c.what);
    auto sd = c.build();
    ASSERT_TRUE(sd.ok()) << sd.error().text();
    EXPECT_EQ(base::win::daclSddl(sd->get()).value_or(L"(none)"), c.sddl);
    EXPECT_EQ(fullControlSids(sd->get()), c.sids);
  }
  EXPECT_EQ(base::win::privateDirSddl(L"S-1-5-21-1-2-3-1001", Admit::ownerAndAdmins),
            L"D:P(A;OICI;FA;;;S-1-5-21-1-2-3-1001)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)");
  EXPECT_FALSE(base::win::SecurityDescriptor::fromSddl(L"D:P(A;OICI;FA;;;nobody)").ok());
}

TEST(FolderAccess, PrivateFoldersAreMadeWithTheirDescriptor) {
  auto me = base::win::currentUserSid();
  ASSERT_TRUE(me.ok()) << me.error().text();
  for (Admit admit : {Admit::ownerOnly, Admit::ownerAndAdmins}) {
    auto dir = base::makePrivateTempDir("quarlo-access-test-", admit);
    ASSERT_TRUE(dir.ok()) << dir.error().text();
    std::wstring want = base::win::privateDirSddl(*me, admit);
    std::wstring got = folderSddl(*dir);
    // A file made inside takes the folder's entries (the result file among them).
    ASSERT_FALSE(base::writeFile(*dir / "result.json", ""));
    if (!testing_support::underWine()) {
      EXPECT_EQ(got, want);
      // The same entries, inherited: "D:(A;ID;FA;;;<me>)(A;ID;FA;;;SY)...".
      std::wstring inherited = L"D:" + want.substr(3);
      for (std::size_t at; (at = inherited.find(L";OICI;")) != std::wstring::npos;) inherited.replace(at, 6, L";ID;");
      base::win::Handle file(CreateFileW((*dir / "result.json").c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(file);
      EXPECT_EQ(base::win::daclSddlOf(file.get()).value(), inherited);
    } else {
      // Wine's view: the folder was made with a descriptor that lets nobody else in.
      EXPECT_EQ(got, testing_support::wineViewOfPrivate(*me));
    }
    EXPECT_FALSE(base::removeAll(*dir));
  }
  // A folder made without a descriptor reads back otherwise, there too: the read can tell.
  fs::path plain = testing_support::tempDir("access-plain");
  std::wstring open = folderSddl(plain);
  EXPECT_NE(open, base::win::privateDirSddl(*me, Admit::ownerOnly));
  EXPECT_NE(open, testing_support::wineViewOfPrivate(*me));
  fs::remove_all(plain);
}

}  // namespace
