#include "platform/windows/winusb_windows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/windows/win_text.hpp"
#include "station/system_platform.hpp"

namespace winplat {
namespace {

const std::string kRun = "run \"Set up this computer\" first";

// A copy of the Enum tree's shape under the test's private HKEY_CURRENT_USER.
struct FakeEnum {
  RegKey root;
  FakeEnum() {
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Enum", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, root.put(), nullptr),
              ERROR_SUCCESS);
  }
  ~FakeEnum() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Enum"); }
  // The node's Device Parameters key, made with one value.
  void node(const std::string& instance, const wchar_t* name, DWORD type, const std::wstring& data) {
    RegKey params;
    std::wstring sub = toWide(instance).value() + L"\\Device Parameters";
    ASSERT_EQ(RegCreateKeyExW(root.get(), sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, params.put(), nullptr),
              ERROR_SUCCESS);
    if (!name) return;
    ASSERT_EQ(RegSetValueExW(params.get(), name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  std::vector<std::string> guids(const std::string& instance) {
    RegKey params;
    std::wstring sub = toWide(instance).value() + L"\\Device Parameters";
    EXPECT_EQ(RegOpenKeyExW(root.get(), sub.c_str(), 0, KEY_QUERY_VALUE, params.put()), ERROR_SUCCESS);
    return interfaceGUIDs(params.get());
  }
};

TEST(WinUSBInterfacePath, ReadsTheListTheSingleValueOrNothing) {
  FakeEnum e;
  const std::string a = "{6E45736A-2B1B-4078-B772-B3AF2B6FDE1C}", b = "{88BAE032-5A81-49F0-BC3D-A4FF138216D6}";
  e.node("USB\\VID_0482&PID_0AA4\\LIST", L"DeviceInterfaceGUIDs", REG_MULTI_SZ,
         toWide(a).value() + L'\0' + toWide(b).value() + L'\0');
  e.node("USB\\VID_0482&PID_0AA4\\ONE", L"DeviceInterfaceGUID", REG_SZ, toWide(b).value());
  e.node("USB\\VID_0482&PID_0AA4\\NONE", nullptr, 0, L"");
  EXPECT_EQ(e.guids("USB\\VID_0482&PID_0AA4\\LIST"), (std::vector<std::string>{a, b}));
  EXPECT_EQ(e.guids("USB\\VID_0482&PID_0AA4\\ONE"), std::vector<std::string>{b});
  EXPECT_TRUE(e.guids("USB\\VID_0482&PID_0AA4\\NONE").empty());

  // No key: no driver at all. A key whose classes have no present interface (as here, where no
  // such device exists): a driver, but not WinUSB.
  auto missing = interfacePathUnder(e.root.get(), "USB\\VID_0482&PID_0AA4\\ELSEWHERE");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "the phone has no USB driver set up on this computer — " + kRun);
  for (const char* node : {"USB\\VID_0482&PID_0AA4\\ONE", "USB\\VID_0482&PID_0AA4\\NONE"}) {
    auto other = interfacePathUnder(e.root.get(), node);
    ASSERT_FALSE(other.ok()) << node;
    EXPECT_EQ(other.error().text(), "the phone's USB driver is not WinUSB — " + kRun);
  }
}

TEST(WindowsPlatform, APhoneThatIsNotThereIsNotOpened) {
  auto platform = station::systemPlatform();
  const station::Identity logo{0x0482, 0x0aa4, -1, "Kyocera logo mode", "logo", ""};
  auto pipe = platform->OpenPipe(logo);
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error().text(), "Kyocera logo mode is not plugged in. " + logo.NotPresentHint());
  auto states = platform->Presence({logo});
  // Presence reports an absent device as a state with Present false, not as an error, unlike
  // OpenPipe above.
  ASSERT_TRUE(states.ok()) << states.error().text();
  ASSERT_EQ(states->size(), 1u);
  EXPECT_FALSE(states->front().Present);
}

}  // namespace
}  // namespace winplat
