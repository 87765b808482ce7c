#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <thread>

#include "app/stop.hpp"
#include "app/system.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "platform/windows/console_stop.hpp"
#include "platform/windows/diagnostics_windows.hpp"
#include "platform/windows/win_text.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {
// The hidden window that hears log-off and close requests (one per running copy).
constexpr wchar_t sessionWindowClass[] = L"TamselVazeDealerStationSession";
}  // namespace

int messageBox(void* owner, std::string_view text, unsigned flags) {
  return MessageBoxW(static_cast<HWND>(owner), winplat::shownWide(text).c_str(), L"Tamsel Vaze", flags);
}

struct InstanceLock::Impl {
  std::wstring name;
  HANDLE mutex = nullptr;
  ~Impl() {
    if (mutex) CloseHandle(mutex);
  }
};

InstanceLock::InstanceLock(std::string_view name) : impl_(std::make_unique<Impl>()) {
  // A name that is not Unicode text names no lock (take() then goes on without one, as on any
  // other failure) rather than a mended name another copy might share by chance.
  if (auto wide = winplat::toWide(name)) impl_->name = L"Local\\" + *wide;
}
InstanceLock::~InstanceLock() = default;

bool InstanceLock::take() {
  HANDLE h = impl_->name.empty() ? nullptr : CreateMutexW(nullptr, FALSE, impl_->name.c_str());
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

void InstanceLock::serveRaise(std::function<void()>, std::function<void()>) {}

void InstanceLock::removeFiles() {}

void bringExistingToFront(std::string_view) {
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

bool askRunningCopyToClose(std::string_view) {
  bool asked = false;
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, sessionWindowClass, nullptr)) != nullptr) {
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid != GetCurrentProcessId()) asked = PostMessageW(w, WM_CLOSE, 0, 0) || asked;
  }
  return asked;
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
  return winplat::toUtf8(std::wstring_view(buf, n)).value_or("");
}

base::Result<fs::path> installDir() {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, 32768);
  fs::path local = (n > 0 && n < 32768) ? fs::path(std::wstring(buf, n)) : fs::path();
  if (local.empty() || !local.is_absolute()) {
    return base::Error("LOCALAPPDATA does not name a full folder path, so this user has no folder for programs");
  }
  return local / L"Programs" / L"Tamsel Vaze Vozuvi Rozevav";
}

std::string_view installedProgramName() { return "TamselVazeDealerStation.exe"; }

void hardenProcess() {
  // WerSetFlags lives in kernel32 from Vista on; looked up, so that nothing more is imported.
  using WerSetFlagsFn = HRESULT(WINAPI*)(DWORD);
  constexpr DWORD kWerNoHeap = 1;  // WER_FAULT_REPORTING_FLAG_NOHEAP
  if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
    if (auto set = reinterpret_cast<WerSetFlagsFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "WerSetFlags")))) {
      (void)set(kWerNoHeap);
    }
  }
}

}  // namespace app

namespace app {

BOOL consoleStopEvent(StopRequests& requests, base::Clock& clock, DWORD type) {
  StopReason why = StopReason::terminate;
  switch (type) {
    case CTRL_C_EVENT: why = StopReason::interrupt; break;
    case CTRL_BREAK_EVENT: why = StopReason::terminate; break;
    case CTRL_CLOSE_EVENT: why = StopReason::consoleClosed; break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: why = StopReason::endSession; break;
    default: return FALSE;
  }
  requests.request(why);
  // After these three Windows ends the process as soon as the handler returns: it returns only
  // once shutdown has run, or when the time Windows allows is nearly up anyway.
  if (why == StopReason::consoleClosed || why == StopReason::endSession) {
    (void)requests.waitFinished(clock, shutdownAllowance(why) + std::chrono::milliseconds(500));
  }
  return TRUE;
}

namespace {

BOOL WINAPI onConsoleEvent(DWORD type) { return consoleStopEvent(stopRequests(), base::systemClock(), type); }


LRESULT CALLBACK sessionWndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_QUERYENDSESSION) return TRUE;  // never hold up a log-off
  if (msg == WM_CLOSE) {
    // A later start asks this copy to close (askRunningCopyToClose), or a tool such as taskkill
    // asks it to end: the ordered shutdown runs, and the window goes with the process.
    stopRequests().request(StopReason::closeAsked);
    return 0;
  }
  if (msg == WM_ENDSESSION) {
    // Windows ends the process once every window has answered: the answer waits for shutdown.
    if (wp) {
      stopRequests().request(StopReason::endSession);
      (void)stopRequests().waitFinished(base::systemClock(),
                                        shutdownAllowance(StopReason::endSession) + std::chrono::milliseconds(500));
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// A program with user32 loaded hears of log-off and shutdown only through a top-level window,
// never through the console handler. This hidden one does nothing else; it lives on a thread of
// its own for the whole run. Without a desktop (a service, wine without a display) there is
// none, and that is said once.
void listenForEndSession() {
  std::thread([] {
    HMODULE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = sessionWndProc;
    wc.hInstance = module;
    wc.lpszClassName = sessionWindowClass;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      base::logLine("will not hear of log-off: " + winplat::lastError("RegisterClassExW", GetLastError()).text());
      return;
    }
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, sessionWindowClass, L"Tamsel Vaze", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, module, nullptr);
    if (!hwnd) {
      base::logLine("will not hear of log-off: " + winplat::lastError("CreateWindowExW", GetLastError()).text());
      return;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }).detach();
}

}  // namespace

void prepareStopRequests() {
  // A copy started in a new process group (the installed copy, relaunched) has Ctrl+C turned
  // off; it is the copy that runs, so it turns Ctrl+C back on.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  listenForEndSession();
}

base::Error handOver(const fs::path& program, const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.program = program;
  cmd.args = args;
  cmd.window = base::Window::shown;
  return base::startProcess(cmd);
}

}  // namespace app

#include <shellapi.h>

namespace app {

std::vector<std::string> commandLineArgs(int, char**) {
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  // An argument that is not Unicode text keeps U+FFFD where it breaks, so that whatever refuses
  // it shows the place.
  for (int i = 1; wargv && i < n; ++i) args.push_back(winplat::shownUtf8(wargv[i]));
  if (wargv) LocalFree(wargv);
  return args;
}

namespace {

// The C runtime took a redirected handle up at start; a console's are of no use before attaching.
bool redirected(DWORD which) { return winplat::redirectedHandle(GetStdHandle(which)); }

// Points the stream and the process's standard handle at the attached console, unbuffered as
// standard error always is, so lines appear as they are written.
void toConsole(FILE* stream, DWORD which) {
  if (!std::freopen("CONOUT$", "w", stream)) return;
  std::setvbuf(stream, nullptr, _IONBF, 0);
  HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) SetStdHandle(which, console);
}

}  // namespace

}  // namespace app

namespace winplat {

bool redirectedHandle(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  SetLastError(NO_ERROR);
  if (GetFileType(h) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return false;
  DWORD mode = 0;
  return !GetConsoleMode(h, &mode);
}

}  // namespace winplat

namespace app {

void connectDiagnostics() {
  const bool out = redirected(STD_OUTPUT_HANDLE);
  const bool err = redirected(STD_ERROR_HANDLE);
  // Attached even when both are redirected: Ctrl+C and the console's close then reach the
  // program as they reach the command that typed it.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) toConsole(stdout, STD_OUTPUT_HANDLE);
  if (!err) toConsole(stderr, STD_ERROR_HANDLE);
}

}  // namespace app
