// The per-user installation as Windows' list of installed programs knows it, and its removal.
#include <windows.h>

#include <string>
#include <vector>

#include "app/system.hpp"
#include "app/uninstall.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/windows/win_text.hpp"
#include "platform/windows/win_util.hpp"
#include "station/local.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kSchemeKey[] = L"Software\\Classes\\tamsel-tech";
// Names the folder for the helper that removes it once this process has ended.
constexpr wchar_t kRemoveVariable[] = L"TAMSEL_VAZE_REMOVE";

base::Error deleteTree(const std::wstring& key) {
  LSTATUS rc = RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    return winplat::lastError("delete registry key " + winplat::shownUtf8(key), static_cast<DWORD>(rc));
  }
  // RegDeleteTree leaves the key itself.
  rc = RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    return winplat::lastError("delete registry key " + winplat::shownUtf8(key), static_cast<DWORD>(rc));
  }
  return base::Error();
}

base::Error setNumber(const std::wstring& key, const wchar_t* name, DWORD value) {
  winplat::RegKey k;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExW(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  if (rc != ERROR_SUCCESS) {
    return winplat::lastError("set registry value " + winplat::shownUtf8(name), static_cast<DWORD>(rc));
  }
  return base::Error();
}

// The folder's size in KiB, as the list of installed programs shows it.
DWORD sizeInKiB(const fs::path& dir) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (e.is_regular_file(ec)) bytes += e.file_size(ec);
  }
  return static_cast<DWORD>((bytes + 1023) / 1024);
}

// cmd.exe from the system folder, run there (so neither its own look-ups nor its current folder
// touch the install folder), retries removing the folder once a second for a minute: the first
// tries fail while this program still runs. The folder reaches it through the environment, never
// through the command text, so no character of the path can change the command.
base::Error startRemovalHelper(const fs::path& dir) {
  wchar_t sys[MAX_PATH];
  UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return winplat::lastError("GetSystemDirectory", GetLastError());
  const std::wstring system(sys, n);
  const std::wstring cmd = system + L"\\cmd.exe";
  std::wstring line = L"cmd.exe /d /q /v:off /c for /l %n in (1,1,60) do @(\"" + system +
                      L"\\ping.exe\" -n 2 127.0.0.1 >nul & rd /s /q \"%TAMSEL_VAZE_REMOVE%\" 2>nul & "
                      L"if not exist \"%TAMSEL_VAZE_REMOVE%\" exit 0)";
  if (!SetEnvironmentVariableW(kRemoveVariable, dir.wstring().c_str())) {
    return winplat::lastError("SetEnvironmentVariable", GetLastError());
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  auto start = [&](DWORD extra) {
    return base::win::createProcessRetrying([&] {
      return CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, flags | extra, nullptr, system.c_str(),
                            &si, &pi);
    });
  };
  BOOL ok = start(CREATE_BREAKAWAY_FROM_JOB);
  if (!ok) ok = start(0);
  const DWORD err = GetLastError();
  SetEnvironmentVariableW(kRemoveVariable, nullptr);
  if (!ok) return winplat::lastError("start cmd.exe", err);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return base::Error();
}

}  // namespace

bool confirmRemoval() {
  constexpr unsigned yesNoWarningSecond = MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2;
  return messageBox(nullptr,
                    "Remove Tamsel Vaze from this computer?\n\nThis signs the computer out of Tamsel Vaze and "
                    "removes the program, its sign-in and its saved pictures.",
                    yesNoWarningSecond) == idYes;
}

base::Error registerInstall(const fs::path& program, std::string_view version) {
  const std::string path = base::utf8Text(program);
  const std::string quoted = "\"" + path + "\"";
  const std::string key(uninstallKey);
  const std::vector<station::SchemeValue> values{
      {key, "DisplayName", "Tamsel Vaze"},
      {key, "DisplayVersion", std::string(version)},
      {key, "Publisher", "Tamsel Vaze"},
      {key, "DisplayIcon", quoted + ",0"},
      {key, "InstallLocation", base::utf8Text(program.parent_path())},
      {key, "UninstallString", quoted + " --uninstall"},
      {key, "QuietUninstallString", quoted + " --uninstall --yes"},
  };
  if (base::Error err = station::writeSchemeToRegistry(values)) return err;
  auto wkey = winplat::toWide(key);
  if (!wkey) return base::Error("registry key " + key + " is not UTF-8 text");
  if (base::Error err = setNumber(*wkey, L"EstimatedSize", sizeInKiB(program.parent_path()))) return err;
  if (base::Error err = setNumber(*wkey, L"NoModify", 1)) return err;
  return setNumber(*wkey, L"NoRepair", 1);
}

base::Error removeRegistration() {
  forgetStartWithWindows();
  if (base::Error err = deleteTree(kSchemeKey)) return err;
  auto key = winplat::toWide(uninstallKey);
  if (!key) return base::Error(base::cat("registry key ", uninstallKey, " is not UTF-8 text"));
  return deleteTree(*key);
}

base::Error removeInstallFolder(const fs::path& dir, const fs::path& self) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return base::Error();
  if (self.empty() || !samePath(self.parent_path(), dir)) {
    fs::remove_all(dir, ec);
    if (ec) return base::Error(base::cat("could not remove ", base::utf8Text(dir), ": ", ec.message()));
    return base::Error();
  }
  // This program runs from the folder and cannot delete itself: everything else goes now.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (samePath(e.path(), self)) continue;
    std::error_code one;
    fs::remove_all(e.path(), one);
  }
  base::Error helper = startRemovalHelper(dir);
  if (!helper) return base::Error();
  // Without the helper, the system's removal at the next restart (allowed to administrators only;
  // a later reinstall before that restart would lose its program, so it is the last resort).
  if (MoveFileExW(self.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) &&
      MoveFileExW(dir.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
    return base::Error();
  }
  return base::Error::wrap("could not arrange the removal of the program itself", helper);
}

}  // namespace app
