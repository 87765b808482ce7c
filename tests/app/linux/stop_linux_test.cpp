// The real program, relaunched from its install folder as a dealer's first start does, ended by
// each of the signals a terminal or the system sends: every time the ordered shutdown runs, the
// adb server it started is gone and so is adb's folder.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "support/paths.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Real waits: the program, its adb server and the signal are all real. Each is bounded.
bool eventually(const std::function<bool()>& ready, std::chrono::seconds limit = 30s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return ready();
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool listening(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

std::vector<fs::path> adbFolders(const fs::path& tmp) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    if (e.path().filename().string().starts_with("quarlo-installer-")) found.push_back(e.path());
  }
  return found;
}

// A private home, runtime folder, temporary folder and adb port for one start of the program.
struct StationRig {
  fs::path root = testing_support::tempDir("stop");
  fs::path tmp = root / "tmp";
  fs::path log = root / "station.log";
  int port = freePort();
  pid_t pid = -1;

  StationRig() {
    for (const char* d : {"home", "data", "config", "run", "tmp"}) fs::create_directories(root / d);
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~StationRig() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (listening(port)) {
      // A failed run leaves its adb server behind: ended here so it does not outlive the test.
      std::string stop = "ANDROID_ADB_SERVER_PORT=" + std::to_string(port) + " adb kill-server >/dev/null 2>&1";
      (void)!std::system(stop.c_str());
    }
    fs::remove_all(root);
  }

  // Starts bin/station as a shell starts a job: its own process group, as the terminal's
  // foreground. The program copies itself into the install folder and hands over to that copy.
  void start(const std::vector<std::string>& extraEnv = {}) {
    pid = spawn((testing_support::binDir() / "station").string(), {"--host", "http://127.0.0.1:9"}, extraEnv);
  }
  // Starts `program` with `extra` arguments in this rig's private environment.
  pid_t spawn(const std::string& program, const std::vector<std::string>& extra,
              const std::vector<std::string>& extraEnv = {}) {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + (root / "home").string(),
        "XDG_DATA_HOME=" + (root / "data").string(),
        "XDG_CONFIG_HOME=" + (root / "config").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "TMPDIR=" + tmp.string(),
        "ANDROID_ADB_SERVER_PORT=" + std::to_string(port),
    };
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // The sanitizer builds' options (their suppressions) reach the program too, unless the test
    // gives it options of its own.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
      const std::string set = std::string(name) + "=";
      const bool own = std::any_of(extraEnv.begin(), extraEnv.end(), [&](const std::string& e) { return e.rfind(set, 0) == 0; });
      if (const char* value = std::getenv(name); value && !own) env.push_back(set + value);
    }
    std::vector<std::string> args = {program};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&files, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t child = -1;
    EXPECT_EQ(posix_spawn(&child, argv[0], &files, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return child;
  }

  std::string logText() {
    auto text = base::readFile(log);
    return text.ok() ? *text : std::string();
  }

  // The process we started ended by itself within the limit; its exit status, or -1.
  int waitExit(std::chrono::seconds limit = 30s) {
    int status = 0;
    if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) return -1;
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

struct Ending {
  const char* name;
  int sig;
  bool wholeGroup;  // a terminal's Ctrl+C goes to the foreground process group
  const char* logged;
};

TEST(StopLinux, EverySignalRunsTheOrderedShutdownInTheInstalledCopy) {
  if (!fs::exists(testing_support::binDir() / "station")) GTEST_SKIP() << "the station program is not built";
  const Ending endings[] = {
      {"Ctrl+C in the terminal", SIGINT, true, "stopping: Ctrl+C"},
      {"SIGTERM", SIGTERM, false, "stopping: asked to end"},
      {"SIGHUP", SIGHUP, false, "stopping: the terminal went away"},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    StationRig rig;
    rig.start();
    // Copying the program into the install folder takes a while on a busy machine.
    ASSERT_TRUE(eventually([&] { return listening(rig.port) && !adbFolders(rig.tmp).empty(); }, 180s))
        << "the station never started its adb server:\n" << rig.logText();
    EXPECT_TRUE(fs::exists(rig.root / "data" / "Tamsel Vaze Vozuvi Rozevav" / "TamselVazeDealerStation"))
        << "it did not install itself";

    ASSERT_EQ(kill(e.wholeGroup ? -rig.pid : rig.pid, e.sig), 0);
    EXPECT_EQ(rig.waitExit(), 0) << "the running copy did not stop by itself:\n" << rig.logText();
    EXPECT_NE(rig.logText().find(e.logged), std::string::npos) << rig.logText();
    EXPECT_FALSE(listening(rig.port)) << "our adb server still runs";
    EXPECT_TRUE(adbFolders(rig.tmp).empty()) << "adb's folder was left behind";
    // Started with no display at all: it said so and served on without its window.
    EXPECT_NE(rig.logText().find("the window cannot open (no display: neither DISPLAY nor WAYLAND_DISPLAY is set)"),
              std::string::npos)
        << rig.logText();
  }
}

// With a display the window opens, and a stop request closes it without a question and runs the
// same ordered shutdown.
TEST(StopLinux, AStopClosesTheOpenWindowAndShutsDownInOrder) {
  if (!fs::exists(testing_support::binDir() / "station")) GTEST_SKIP() << "the station program is not built";
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no display to open the window on (ctest runs this under xvfb-run)";
  std::vector<std::string> env = {std::string("DISPLAY=") + display};
  if (const char* key = std::getenv("XAUTHORITY")) env.push_back(std::string("XAUTHORITY=") + key);
  StationRig rig;
  rig.start(env);
  ASSERT_TRUE(eventually([&] { return listening(rig.port) && !adbFolders(rig.tmp).empty(); }, 180s))
      << "the station never started its adb server:\n" << rig.logText();
  ASSERT_EQ(kill(rig.pid, SIGTERM), 0);
  EXPECT_EQ(rig.waitExit(), 0) << "the window did not close on the stop request:\n" << rig.logText();
  EXPECT_NE(rig.logText().find("stopping: asked to end"), std::string::npos) << rig.logText();
  EXPECT_EQ(rig.logText().find("the window cannot open"), std::string::npos) << rig.logText();
  EXPECT_FALSE(listening(rig.port)) << "our adb server still runs";
  EXPECT_TRUE(adbFolders(rig.tmp).empty()) << "adb's folder was left behind";
}

// A virtual X server of the test's own, on a display number it picks itself, so that the test
// can end it under the running window.
struct OwnDisplay {
  pid_t pid = -1;
  std::string name;  // ":N"

  OwnDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fds[1], 3);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    std::string xvfb = "/usr/bin/Xvfb";
    std::vector<std::string> args = {xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* noEnv[] = {nullptr};
    if (posix_spawn(&pid, xvfb.c_str(), &files, nullptr, argv.data(), noEnv) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&files);
    close(fds[1]);
    // The server writes its display number once it accepts clients.
    char buf[16] = {};
    ssize_t got = pid > 0 ? read(fds[0], buf, sizeof buf - 1) : -1;
    close(fds[0]);
    if (got > 0) name = ":" + std::string(buf, static_cast<std::size_t>(got - (buf[got - 1] == '\n' ? 1 : 0)));
  }
  ~OwnDisplay() { end(); }
  void end() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// The sanitizer lane's leak options for a station whose display is taken away: GTK then abandons
// the display and its session-bus connection without freeing them. Only this run is allowed those
// leftovers (D-Bus's and GLib's own), in a copy of the lane's suppressions, so that a leak through
// GLib anywhere else still fails. Empty outside the sanitizer lane.
std::string lsanOptionsForALostDisplay(const fs::path& dir) {
  const char* options = std::getenv("LSAN_OPTIONS");
  if (!options) return {};
  std::string value = options;
  const std::string key = "suppressions=";
  const std::size_t at = value.find(key);
  if (at == std::string::npos) return "LSAN_OPTIONS=" + value;
  const std::size_t from = at + key.size();
  const std::size_t to = std::min(value.find(':', from), value.size());
  auto general = base::readFile(value.substr(from, to - from));
  if (!general.ok()) return "LSAN_OPTIONS=" + value;
  const fs::path own = dir / "lsan-lost-display.supp";
  if (!base::writeFile(own, *general + "\nleak:libdbus-1.so\nleak:libglib-2.0.so\n").ok()) return "LSAN_OPTIONS=" + value;
  return "LSAN_OPTIONS=" + value.replace(from, to - from, own.string());
}

// The X server ends under the open window: neither Xlib nor GDK may end the program on the
// spot. The window closes and the same ordered shutdown runs.
TEST(StopLinux, ALostDisplayClosesTheWindowAndShutsDownInOrder) {
  if (!fs::exists(testing_support::binDir() / "station")) GTEST_SKIP() << "the station program is not built";
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb to open a display of the test's own";
  OwnDisplay display;
  ASSERT_FALSE(display.name.empty()) << "the virtual X server did not start";
  StationRig rig;
  std::vector<std::string> env = {"DISPLAY=" + display.name};
  if (std::string lsan = lsanOptionsForALostDisplay(rig.root); !lsan.empty()) env.push_back(lsan);
  rig.start(env);
  ASSERT_TRUE(eventually([&] {
    return listening(rig.port) && !adbFolders(rig.tmp).empty() &&
           rig.logText().find("the window is painted") != std::string::npos;
  }, 180s)) << "the window never opened:\n" << rig.logText();
  display.end();
  EXPECT_EQ(rig.waitExit(), 0) << "the program did not stop by itself:\n" << rig.logText();
  EXPECT_NE(rig.logText().find("the display went away: the window closes"), std::string::npos) << rig.logText();
  EXPECT_NE(rig.logText().find("stopping: the display went away"), std::string::npos) << rig.logText();
  EXPECT_FALSE(listening(rig.port)) << "our adb server still runs";
  EXPECT_TRUE(adbFolders(rig.tmp).empty()) << "adb's folder was left behind";
  // The lock is free again: a new start could take it at once.
  const int lockFd = open((rig.root / "run" / "TamselVazeDealerStation.lock").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(lockFd, 0);
  EXPECT_EQ(flock(lockFd, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
  if (lockFd >= 0) close(lockFd);
}

// Installed and running, then removed with the installed copy's own quiet uninstall command: the
// running copy closes, and nothing of the program is left in the private home.
TEST(UninstallLinux, TheRunningCopyClosesAndNothingIsLeft) {
  if (!fs::exists(testing_support::binDir() / "station")) GTEST_SKIP() << "the station program is not built";
  StationRig rig;
  const fs::path installed = rig.root / "data" / "Tamsel Vaze Vozuvi Rozevav" / "TamselVazeDealerStation";
  const fs::path data = rig.root / "config" / "Tamsel Vaze";
  const fs::path cache = rig.root / "home" / ".cache" / "Tamsel Vaze";
  fs::create_directories(data / "Vozuvi Rozevav");
  fs::create_directories(cache / "Vozuvi Rozevav" / "pictures");
  ASSERT_TRUE(base::writeFile(data / "Vozuvi Rozevav" / "station.token", "not a sign-in").ok());
  ASSERT_TRUE(base::writeFile(cache / "Vozuvi Rozevav" / "pictures" / "e4610.png", "png").ok());
  rig.start();
  ASSERT_TRUE(eventually([&] { return !adbFolders(rig.tmp).empty(); }, 180s)) << rig.logText();
  ASSERT_TRUE(eventually([&] { return rig.logText().find("the station runs without it until it is stopped") != std::string::npos; }, 180s))
      << rig.logText();

  pid_t removal = rig.spawn(installed.string(), {"--uninstall", "--yes"});
  int status = 0;
  ASSERT_TRUE(eventually([&] { return waitpid(removal, &status, WNOHANG) == removal; }, 180s)) << rig.logText();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << rig.logText();
  EXPECT_EQ(rig.waitExit(), 0) << "the running copy did not close\n" << rig.logText();
  EXPECT_NE(rig.logText().find("stopping: another start asked this copy to close"), std::string::npos) << rig.logText();
  EXPECT_NE(rig.logText().find("Tamsel Vaze was removed from this computer."), std::string::npos) << rig.logText();
  for (const fs::path& gone : {installed.parent_path(), data, cache}) EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::is_empty(rig.root / "run")) << "the lock's files stayed";
  EXPECT_TRUE(adbFolders(rig.tmp).empty());
}

}  // namespace
}  // namespace app
