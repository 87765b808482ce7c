/*
 * Gives the station its per-user and per-machine facts on Windows and writes its registry values.
 * The writer goes through a replaceable function object and reports errors, while the folder and
 * machine ID readers answer an empty string on failure. Text is UTF-8 outside and is converted to
 * UTF-16 at each Windows call that needs it. Opening a URL is handed to rundll32 in a separate
 * process.
 */
#include <windows.h>

#include <string>

#include "platform/windows/win_text.hpp"
#include "station/local.hpp"

namespace station {

std::function<base::Error(const std::vector<SchemeValue>&)> writeScheme = writeSchemeToRegistry;

base::Error writeSchemeToRegistry(const std::vector<SchemeValue>& values) {
  // Stops at the first failure, and values written before it stay written. All three texts are
  // converted before the key is created, so bad text creates no key.
  for (const SchemeValue& v : values) {
    winplat::RegKey key;
    auto keyName = winplat::toWide(v.Key);
    auto valueName = winplat::toWide(v.Name);
    auto data = winplat::toWide(v.Value);
    if (!keyName || !valueName || !data) {
      return base::Error("registry value " + v.Key + " " + v.Name + " is not UTF-8 text");
    }
    LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, keyName->c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(),
                                 nullptr);
    if (rc != ERROR_SUCCESS) return winplat::lastError("create registry key " + v.Key, static_cast<DWORD>(rc));
    // A null name sets the key's default value. The size is in bytes and counts the terminator:
    // "abc" is (3 + 1) * 2 = 8.
    rc = RegSetValueExW(key.get(), v.Name.empty() ? nullptr : valueName->c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(data->c_str()),
                        static_cast<DWORD>((data->size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return winplat::lastError("set registry value " + v.Name, static_cast<DWORD>(rc));
  }
  return base::Error();
}

namespace platform {

std::string userConfigDir() {
  // Go's os.UserConfigDir on Windows is %AppData%.
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"APPDATA", buf, 32768);
  // 0 means unset or empty. A value too long for the buffer returns the size it needs, hence the
  // upper bound.
  if (n == 0 || n >= 32768) return "";
  return winplat::toUtf8(std::wstring_view(buf, n)).value_or("");
}

std::string localAppData() {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, 32768);
  if (n == 0 || n >= 32768) return "";
  return winplat::toUtf8(std::wstring_view(buf, n)).value_or("");
}

std::string machineID() {
  winplat::RegKey key;
  // KEY_WOW64_64KEY picks the 64-bit registry view, so a 32-bit build would read the same value.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    key.put()) != ERROR_SUCCESS) {
    return "";
  }
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key.get(), L"MachineGuid", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    return "";
  // REG_SZ data may be stored without a terminator, so one spare zero character is kept. A
  // 36-character GUID stored with its terminator is 74 bytes, giving 38 characters here, cut back
  // to 36 below.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key.get(), L"MachineGuid", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS) {
    return "";
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return winplat::toUtf8(value).value_or("");
}

}  // namespace platform
}  // namespace station

#include "base/process.hpp"

namespace station::platform {

base::Error startBrowser(const std::string& url) {
  // rundll32 is found on the system path, never beside the program.
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  std::filesystem::path rundll = n ? std::filesystem::path(std::wstring(sys, n)) / L"rundll32.exe"
                                   : std::filesystem::path(L"rundll32.exe");
  base::Command cmd;
  cmd.program = rundll;
  cmd.args = {"url.dll,FileProtocolHandler", url};
  cmd.window = base::Window::hidden;
  return base::startProcess(cmd);
}

}  // namespace station::platform
