#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/shutdown.hpp"
#include "platform/windows/win_util.hpp"
#include "app/stop.hpp"
#include "base/context.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "platform/windows/console_stop.hpp"
#include "support/paths.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ConsoleStop, ACloseHoldsTheProcessUntilShutdownHasRun) {
  StopRequests requests;
  base::ManualClock clock;
  auto handler = std::async(std::launch::async, [&] { return consoleStopEvent(requests, clock, CTRL_CLOSE_EVENT); });
  ASSERT_TRUE(clock.waitForPending(1)) << "the handler returned at once: Windows would end the process now";
  EXPECT_EQ(requests.requested(), StopReason::consoleClosed);
  EXPECT_EQ(handler.wait_for(0s), std::future_status::timeout);
  requests.finished();
  EXPECT_TRUE(handler.get());
}

TEST(ConsoleStop, ALogOffIsHeldOnlyAsLongAsWindowsAllows) {
  StopRequests requests;
  base::ManualClock clock;
  auto handler = std::async(std::launch::async, [&] { return consoleStopEvent(requests, clock, CTRL_LOGOFF_EVENT); });
  ASSERT_TRUE(clock.waitForPending(1));
  EXPECT_EQ(requests.requested(), StopReason::endSession);
  clock.advance(shutdownAllowance(StopReason::endSession) + 500ms);
  EXPECT_TRUE(handler.get());
}

TEST(ConsoleStop, CtrlCAndCtrlBreakAskAndReturn) {
  base::ManualClock clock;
  StopRequests c, brk;
  EXPECT_TRUE(consoleStopEvent(c, clock, CTRL_C_EVENT));
  EXPECT_EQ(c.requested(), StopReason::interrupt);
  EXPECT_TRUE(consoleStopEvent(brk, clock, CTRL_BREAK_EVENT));
  EXPECT_EQ(brk.requested(), StopReason::terminate);
  EXPECT_EQ(clock.pending(), 0u);
}

TEST(RemoveFolderWindows, WaitsForAFileThatIsStillHeld) {
  base::ManualClock clock;
  fs::path dir = testing_support::tempDir("held");
  ASSERT_TRUE(base::writeFile(dir / "adb.exe", "x").ok());
  // As an adb.exe that is still ending holds its own file: no sharing of delete.
  HANDLE held = CreateFileW((dir / "adb.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto removing = std::async(std::launch::async, [&] { return removeFolder(dir, clock, 2s); });
  ASSERT_TRUE(clock.waitForPending(2)) << "the first failure was the last word";  // its limit and the pause
  CloseHandle(held);
  clock.advance(100ms);
  base::Error err = removing.get();
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_FALSE(fs::exists(dir));
}

TEST(RemoveFolderWindows, GivesUpAtItsLimit) {
  base::ManualClock clock;
  fs::path dir = testing_support::tempDir("held");
  ASSERT_TRUE(base::writeFile(dir / "adb.exe", "x").ok());
  HANDLE held = CreateFileW((dir / "adb.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto removing = std::async(std::launch::async, [&] { return removeFolder(dir, clock, 250ms); });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.waitForPending(2));
    clock.advance(100ms);
  }
  EXPECT_FALSE(removing.get().ok());
  CloseHandle(held);
  fs::remove_all(dir);
}

// ---- the real program under wine ----
// Started from its install folder in a new process group, exactly as the first copy hands over
// to it. Only under wine: the program takes the station's own lock and writes the link scheme,
// which must never happen on a dealer's computer; the wine prefix is the build's own.

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Wine 8 does not carry a console's Ctrl+C or Ctrl+Break to a program in another process group:
// a test run with its output piped (ctest) sits on a stand-in console that refuses the request
// (ERROR_INVALID_ACCESS); on a console of its own, Ctrl+C for group 0 reaches only the caller's
// group and Ctrl+Break for the program's group fails with ERROR_INVALID_HANDLE. The handler's
// answers are covered by the ConsoleStop tests on the manual clock.
constexpr const char* wineHasNoCtrlEvents =
    "wine does not deliver console Ctrl+C or Ctrl+Break to another process group";

bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 30s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

struct InstalledStation {
  fs::path root = testing_support::tempDir("stop");
  fs::path tmp = root / "tmp";
  fs::path program = root / "local" / "Programs" / "Tamsel Vaze Vozuvi Rozevav" / "TamselVazeDealerStation.exe";
  fs::path log = root / "station.log";
  PROCESS_INFORMATION pi{};

  InstalledStation() {
    fs::create_directories(tmp);
    fs::create_directories(root / "appdata");
    fs::create_directories(program.parent_path());
    fs::copy_file(testing_support::binDir() / "station.exe", program);
  }
  ~InstalledStation() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, 10000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void start() { pi = launch(program, L"--host http://127.0.0.1:9"); }
  // Starts `exe` with the arguments `args` in this rig's private folders, output to the log.
  PROCESS_INFORMATION launch(const fs::path& exe, const std::wstring& args) {
    PROCESS_INFORMATION started{};
    std::wstring env;
    for (wchar_t* block = GetEnvironmentStringsW(), *p = block; *p; p += wcslen(p) + 1) {
      std::wstring entry = p;
      std::wstring upper = entry.substr(0, entry.find(L'='));
      for (wchar_t& c : upper) c = towupper(c);
      if (upper == L"LOCALAPPDATA" || upper == L"APPDATA" || upper == L"TMP" || upper == L"TEMP") continue;
      env += entry + L'\0';
    }
    env += L"LOCALAPPDATA=" + (root / "local").wstring() + L'\0';
    env += L"APPDATA=" + (root / "appdata").wstring() + L'\0';
    env += L"TMP=" + tmp.wstring() + L'\0';
    env += L"TEMP=" + tmp.wstring() + L'\0';
    env += L'\0';
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_ALWAYS, 0,
                             nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = out;
    std::wstring line = L"\"" + exe.wstring() + L"\" " + args;
    BOOL ok = base::win::createProcessRetrying([&] {
      return CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                            CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, env.data(), nullptr, &si, &started);
    });
    CloseHandle(out);
    EXPECT_TRUE(ok) << GetLastError();
    return started;
  }

  bool adbExtracted() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec)) {
      if (e.path().filename().string().starts_with("quarlo-installer-")) return true;
    }
    return false;
  }
  // The program's window of `windowClass`, not another process's.
  HWND ownWindow(const wchar_t* windowClass) {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, windowClass, nullptr)) != nullptr) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == pi.dwProcessId) return w;
    }
    return nullptr;
  }
  HWND sessionWindow() { return ownWindow(L"TamselVazeDealerStationSession"); }
  HWND mainWindow() { return ownWindow(L"TamselVazeDealerStationWindow"); }
  std::string logText() {
    auto text = base::readFile(log);
    return text.ok() ? *text : std::string();
  }
  // Exit code once it ended by itself, else -1.
  long waitExit(DWORD ms = 30000) {
    if (WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<long>(code);
  }
};

TEST(StopWindows, CtrlCReachesTheRelaunchedCopyAndShutdownRuns) {
  if (!underWine()) GTEST_SKIP() << "starts the real program: only in wine's private prefix";
  GTEST_SKIP() << wineHasNoCtrlEvents;
  InstalledStation station;
  // Ctrl+C goes to every process of the console: this test ignores it.
  SetConsoleCtrlHandler(nullptr, TRUE);
  station.start();
  ASSERT_TRUE(eventually([&] { return station.adbExtracted(); })) << station.logText();
  // Until the program has set up its handler, a Ctrl+C would be lost on the flag it inherited; its
  // window opens after that.
  ASSERT_TRUE(eventually([&] { return station.mainWindow() != nullptr; })) << station.logText();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
  long code = station.waitExit();
  SetConsoleCtrlHandler(nullptr, FALSE);
  EXPECT_EQ(code, 0) << "Ctrl+C did not stop the relaunched copy:\n" << station.logText();
  EXPECT_NE(station.logText().find("stopping: Ctrl+C"), std::string::npos) << station.logText();
  EXPECT_FALSE(station.adbExtracted()) << "adb's folder was left behind";
}

TEST(StopWindows, CtrlBreakRunsShutdown) {
  if (!underWine()) GTEST_SKIP() << "starts the real program: only in wine's private prefix";
  GTEST_SKIP() << wineHasNoCtrlEvents;
  InstalledStation station;
  station.start();
  ASSERT_TRUE(eventually([&] { return station.mainWindow() != nullptr; })) << station.logText();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, station.pi.dwProcessId)) << GetLastError();
  EXPECT_EQ(station.waitExit(), 0) << station.logText();
  EXPECT_NE(station.logText().find("stopping: asked to end"), std::string::npos) << station.logText();
  EXPECT_FALSE(station.adbExtracted()) << "adb's folder was left behind";
}

// Log-off reaches every top-level window, the hidden session window and the main one, in an order
// Windows chooses. Whichever hears it, the ordered shutdown runs for the reason of a log-off. The
// hidden window answers only once shutdown has run, so Windows, which may end the process the
// moment every window has answered, finds the work done; the main window cannot wait (the
// shutdown runs on its own thread, after its loop) and answers at once.
TEST(StopWindows, LogOffRunsShutdownThroughEitherWindow) {
  if (!underWine()) GTEST_SKIP() << "starts the real program: only in wine's private prefix";
  const struct {
    const char* name;
    HWND (InstalledStation::*window)();
    bool answersAfterShutdown;
  } cases[] = {
      {"the hidden session window", &InstalledStation::sessionWindow, true},
      {"the main window", &InstalledStation::mainWindow, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledStation station;
    station.start();
    HWND w = nullptr;
    ASSERT_TRUE(eventually([&] { return (w = (station.*c.window)()) != nullptr; }))
        << "no such window (is there a display?)\n" << station.logText();
    ASSERT_TRUE(eventually([&] { return station.adbExtracted(); })) << station.logText();
    DWORD_PTR answer = 0;
    ASSERT_TRUE(SendMessageTimeoutW(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer));
    EXPECT_EQ(answer, TRUE) << "the station held up the log-off";
    ASSERT_TRUE(SendMessageTimeoutW(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer));
    if (c.answersAfterShutdown) {
      EXPECT_FALSE(station.adbExtracted()) << "adb's folder was still there when the log-off went on";
    }
    EXPECT_EQ(station.waitExit(), 0) << "the log-off did not stop the station\n" << station.logText();
    EXPECT_NE(station.logText().find("stopping: the dealer is logging off"), std::string::npos) << station.logText();
    EXPECT_FALSE(station.adbExtracted()) << "adb's folder was left behind";
  }
}

TEST(StopWindows, ClosingTheWindowRunsShutdown) {
  if (!underWine()) GTEST_SKIP() << "starts the real program: only in wine's private prefix";
  InstalledStation station;
  station.start();
  HWND w = nullptr;
  ASSERT_TRUE(eventually([&] { return (w = station.mainWindow()) != nullptr; }))
      << "the window did not open (is there a display?)\n" << station.logText();
  ASSERT_TRUE(eventually([&] { return station.adbExtracted(); })) << station.logText();
  // Nobody is signed in: the window closes without a question.
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(station.waitExit(), 0) << station.logText();
  EXPECT_NE(station.logText().find("stopping: the window was closed"), std::string::npos) << station.logText();
  EXPECT_FALSE(station.adbExtracted()) << "adb's folder was left behind";
}

// Whether a key exists in the user's own registry, read by another process: this test program's
// HKEY_CURRENT_USER is a private key, and the real program writes the prefix's own.
bool userKeyExists(const std::string& key) {
  base::Command cmd;
  cmd.program = "reg.exe";
  cmd.args = {"query", "HKCU\\" + key};
  return base::runProcess(base::Context::background(), cmd).exitCode == 0;
}

// Installed and running, then removed with the quiet uninstall command it recorded: the running
// copy closes, and nothing of it is left once the removal's helper has taken the install folder.
TEST(UninstallWindows, TheRunningCopyClosesAndNothingIsLeft) {
  if (!underWine()) GTEST_SKIP() << "starts the real program: only in wine's private prefix";
  InstalledStation station;
  const fs::path data = station.root / "local" / "Tamsel Vaze";
  fs::create_directories(data / "Vozuvi Rozevav" / "pictures");
  ASSERT_TRUE(base::writeFile(data / "Vozuvi Rozevav" / "pictures" / "e4610.png", "png").ok());
  station.start();
  ASSERT_TRUE(eventually([&] { return station.sessionWindow() != nullptr; }))
      << "no window hears a close request (is there a display?)\n" << station.logText();
  ASSERT_TRUE(eventually([&] { return station.adbExtracted(); })) << station.logText();
  const std::string entry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TamselVazeDealerStation";
  EXPECT_TRUE(userKeyExists(entry)) << "no uninstall entry";
  EXPECT_TRUE(userKeyExists("Software\\Classes\\tamsel-tech"));

  PROCESS_INFORMATION removal = station.launch(station.program, L"--uninstall --yes");
  ASSERT_NE(removal.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(removal.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(removal.hProcess, &code);
  CloseHandle(removal.hProcess);
  CloseHandle(removal.hThread);
  EXPECT_EQ(code, 0u) << station.logText();
  EXPECT_EQ(station.waitExit(), 0) << "the running copy did not close\n" << station.logText();
  EXPECT_NE(station.logText().find("stopping: another start asked this copy to close"), std::string::npos)
      << station.logText();
  EXPECT_TRUE(eventually([&] { return !fs::exists(station.program.parent_path()); }))
      << "the install folder stayed after the program ended";
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(userKeyExists(entry));
  EXPECT_FALSE(userKeyExists("Software\\Classes\\tamsel-tech"));
  EXPECT_FALSE(station.adbExtracted());
}

}  // namespace
}  // namespace app
