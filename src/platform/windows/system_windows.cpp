#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "app/system.hpp"
#include "base/log.hpp"
#include "platform/windows/win_text.hpp"

namespace app {

namespace fs = std::filesystem;

int messageBox(void* owner, std::string_view text, unsigned flags) {
  return MessageBoxW(static_cast<HWND>(owner), winplat::wide(text).c_str(), L"Tamsel Vaze", flags);
}

struct InstanceLock::Impl {
  HANDLE mutex = nullptr;
  ~Impl() {
    if (mutex) CloseHandle(mutex);
  }
};

InstanceLock::InstanceLock() : impl_(std::make_unique<Impl>()) {}
InstanceLock::~InstanceLock() = default;

bool InstanceLock::take() {
  HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\TamselVazeDealerStation");
  DWORD err = GetLastError();
  if (h && err == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return false;
  }
  impl_->mutex = h;  // null on any other failure: start-up goes on without the lock
  return true;
}

void InstanceLock::release() {
  if (impl_->mutex) CloseHandle(impl_->mutex);
  impl_->mutex = nullptr;
}

bool InstanceLock::held() const { return impl_->mutex != nullptr; }

void InstanceLock::serveRaise(std::function<void()>) {}

void bringExistingToFront() {
  HWND w = FindWindowW(L"TamselVazeDealerStationWindow", nullptr);
  if (!w) {
    messageBox(nullptr, "Tamsel Vaze is already running on this computer.", mbIconInformation);
    return;
  }
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid != 0) AllowSetForegroundWindow(pid);
  PostMessageW(w, WM_APP + 4, 0, 0);
  ShowWindow(w, SW_RESTORE);
  SetForegroundWindow(w);
}

void forgetStartWithWindows() {
  winplat::RegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE,
                    key.put()) != ERROR_SUCCESS) {
    return;
  }
  LSTATUS rc = RegDeleteValueW(key.get(), L"TamselVazeDealerStation");
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    base::logLine("could not remove the old Start with Windows entry: " +
                  winplat::lastError("RegDeleteValue", static_cast<DWORD>(rc)).text());
  }
}

base::Result<fs::path> selfPath() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return winplat::lastError("GetModuleFileName", GetLastError());
  buf.resize(n);
  return fs::path(buf);
}

bool samePath(const fs::path& a, const fs::path& b) {
  std::wstring x = a.lexically_normal().wstring(), y = b.lexically_normal().wstring();
  return x.size() == y.size() &&
         CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(), static_cast<int>(y.size()), TRUE) ==
             CSTR_EQUAL;
}

std::string hostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return "";
  return winplat::narrow(std::wstring_view(buf, n));
}

fs::path installDir() {
  // The environment value is used as it stands, also when empty.
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, 32768);
  std::wstring local = (n > 0 && n < 32768) ? std::wstring(buf, n) : std::wstring();
  return fs::path(local) / L"Programs" / L"Tamsel Vaze Vozuvi Rozevav";
}

std::string_view installedProgramName() { return "TamselVazeDealerStation.exe"; }

}  // namespace app

namespace app {

namespace {
HANDLE stopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}
BOOL WINAPI onConsoleEvent(DWORD) {
  SetEvent(stopEvent());
  return TRUE;
}
}  // namespace

void prepareStopRequests() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

void waitForStopRequest() { WaitForSingleObject(stopEvent(), INFINITE); }

}  // namespace app

#include <shellapi.h>

namespace app {

std::vector<std::string> commandLineArgs(int, char**) {
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 1; wargv && i < n; ++i) args.push_back(winplat::narrow(wargv[i]));
  if (wargv) LocalFree(wargv);
  return args;
}

}  // namespace app
