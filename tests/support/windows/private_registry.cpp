// Linked into every Windows test program: for the whole run HKEY_CURRENT_USER is a private key of
// this test program, so no test changes the registry of a station installed on the same account
// (its link scheme, its Start with Windows value).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr wchar_t testsKey[] = L"Software\\Tamsel Vaze station tests";

class PrivateUserRegistry final : public testing::Environment {
 public:
  void SetUp() override {
    name_ = std::wstring(testsKey) + L"\\" + std::to_wstring(GetCurrentProcessId());
    RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());  // left by a crashed run of the same id
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, key_), ERROR_SUCCESS);
  }
  void TearDown() override {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, testsKey);  // only when no other run still has its key there
  }

 private:
  std::wstring name_;
  HKEY key_ = nullptr;
};

[[maybe_unused]] testing::Environment* const privateRegistry =
    testing::AddGlobalTestEnvironment(new PrivateUserRegistry);

}  // namespace
