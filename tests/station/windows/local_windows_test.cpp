/*
 * Tests the station's registry, environment and machine-identity code against the live Windows
 * API. The registry tests write through the code under test, read back with readValue and delete
 * their keys again, since registry keys outlast the process. The first test backs the others: it
 * shows that a write to HKEY_CURRENT_USER does not turn up under the account's SID in HKEY_USERS.
 */
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "app/system.hpp"
#include "station/local.hpp"

namespace station {
namespace {

std::wstring readValue(const wchar_t* key, const wchar_t* name) {
  wchar_t buf[1024];
  // The size counts bytes, so 1024 wide characters give 2048. RegGetValueW terminates the string
  // it returns, which the plain return of buf relies on.
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return L"<none>";
  return buf;
}

// The user's own key, reached past this test program's private HKEY_CURRENT_USER.
std::wstring realUserKey() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // GetTokenInformation places the SID behind the TOKEN_USER struct in this same buffer. A SID
  // takes at most 68 bytes, so 256 holds both.
  BYTE buf[256];
  DWORD size = 0;
  std::wstring sid;
  if (token && GetTokenInformation(token, TokenUser, buf, sizeof buf, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text)) {
      sid = text;
      // ConvertSidToStringSidW allocates the text with LocalAlloc, so it must go back through
      // LocalFree.
      LocalFree(text);
    }
  }
  if (token) CloseHandle(token);
  // Empty when any step failed; the caller has to check, because an empty SID would make a
  // meaningless path.
  return sid;
}

TEST(TestIsolation, RegistryWritesNeverReachTheUsersOwnKey) {
  const std::wstring sid = realUserKey();
  ASSERT_FALSE(sid.empty());
  const std::wstring probe = sid + L"\\Software\\Classes\\tamsel-test-isolation";
  // A key left by an earlier failed run would fail the check below. Normally there is nothing to
  // delete, so the result is ignored.
  RegDeleteTreeW(HKEY_USERS, probe.c_str());
  ASSERT_TRUE(writeSchemeToRegistry({{"Software\\Classes\\tamsel-test-isolation", "", "test"}}).ok());
  // Shows that the write landed somewhere. Without this, a write that did nothing would pass the
  // isolation check.
  EXPECT_EQ(readValue(L"Software\\Classes\\tamsel-test-isolation", nullptr), L"test");
  HKEY real = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_USERS, probe.c_str(), 0, KEY_READ, &real), ERROR_SUCCESS)
      << "a test wrote into the registry of the account it runs on";
  if (real) RegCloseKey(real);
  RegDeleteTreeW(HKEY_USERS, probe.c_str());
}

TEST(SchemeRegistry, WritesReadableValuesUnderTheCurrentUser) {
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\tamsel-tech");
  ASSERT_TRUE(writeSchemeToRegistry(schemeValues("C:\\P\\TamselVazeDealerStation.exe")).ok());
  ASSERT_TRUE(RegisterURLScheme("C:\\P\\TamselVazeDealerStation.exe").ok());  // twice: same values
  EXPECT_EQ(readValue(L"Software\\Classes\\tamsel-tech", nullptr), L"URL:Tamsel Vaze");
  EXPECT_EQ(readValue(L"Software\\Classes\\tamsel-tech", L"URL Protocol"), L"");
  EXPECT_EQ(readValue(L"Software\\Classes\\tamsel-tech\\DefaultIcon", nullptr), L"\"C:\\P\\TamselVazeDealerStation.exe\",0");
  // Windows puts the opened URL in place of %1; the quotes keep it, and a program path with
  // spaces, one argument each.
  EXPECT_EQ(readValue(L"Software\\Classes\\tamsel-tech\\shell\\open\\command", nullptr),
            L"\"C:\\P\\TamselVazeDealerStation.exe\" --focus \"%1\"");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\tamsel-tech");
}

TEST(SchemeRegistry, StopsAtTheFirstFailure) {
  // A key name longer than the registry's 255 characters is refused by Windows and wine alike.
  const std::string tooLong = "Software\\Classes\\" + std::string(300, 'x');
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\tamsel-test-stop");
  // The refused entry stands in the middle on purpose: the entry before it must stay written, the
  // one after it must never be tried.
  base::Error err = writeSchemeToRegistry({
      {"Software\\Classes\\tamsel-test-stop", "", "first"},
      {tooLong, "", "refused"},
      {"Software\\Classes\\tamsel-test-stop", "after", "never"},
  });
  EXPECT_TRUE(err) << "a refused key name was reported as written";
  EXPECT_EQ(readValue(L"Software\\Classes\\tamsel-test-stop", nullptr), L"first");
  EXPECT_EQ(readValue(L"Software\\Classes\\tamsel-test-stop", L"after"), L"<none>");
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\tamsel-test-stop");
}

TEST(DataFolder, KeepsNamesOutsideTheCodePage) {
  wchar_t saved[32768];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, 32768);
  // A profile name that no Western code page holds.
  const wchar_t* local = L"C:\\Users\\\u0141ukasz \u0416\\AppData\\Local";
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", local));
  EXPECT_EQ(*DataDir(), std::filesystem::path(local) / L"Tamsel Vaze" / L"Vozuvi Rozevav");
  // n is 0 when the variable was not set and the needed size when it did not fit. In both cases
  // nullptr removes the test's value instead of storing an unfilled buffer.
  SetEnvironmentVariableW(L"LOCALAPPDATA", n > 0 && n < 32768 ? saved : nullptr);
}

TEST(MachineIdentity, ReadsTheGuidFromThe64BitView) {
  std::string id = MachineID();
  // A GUID without braces has 32 hex digits and 4 hyphens, 36 characters.
  EXPECT_EQ(id.size(), 36u) << id;
}

TEST(StartWithWindows, OldValueIsRemovedAndAMissingOneIsFine) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const wchar_t data[] = L"C:\\old.exe";
  // sizeof data includes the terminator that REG_SZ needs: 11 wide characters, 22 bytes.
  RegSetValueExW(key, L"TamselVazeDealerStation", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
  app::forgetStartWithWindows();
  EXPECT_EQ(RegQueryValueExW(key, L"TamselVazeDealerStation", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  app::forgetStartWithWindows();  // nothing left: still quiet
  RegCloseKey(key);
}

}  // namespace
}  // namespace station
