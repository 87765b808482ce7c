#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/stop.hpp"
#include "app/system.hpp"
#include "base/log.hpp"
#include "base/sanitizers.hpp"
#include "base/text.hpp"
#include "platform/linux/window_gtk.hpp"

namespace app {

namespace fs = std::filesystem;

namespace {

// The user's runtime folder (private to the user), or a private folder of ours in /tmp.
fs::path runtimeDir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
  fs::path dir = fs::temp_directory_path() / base::cat("tamsel-vaze-", static_cast<unsigned long>(getuid()));
  // Without a private folder there is no place for the lock: the shared /tmp itself would let
  // another user's file of that name decide whether this copy runs.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fs::path();
  struct stat st {};
  // Someone else's folder of that name must not become our lock and socket place.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return fs::path();
  return dir;
}

fs::path lockPath(std::string_view name) { return runtimeDir() / (std::string(name) + ".lock"); }
fs::path socketPath(std::string_view name) { return runtimeDir() / (std::string(name) + ".sock"); }

// A later copy writes its request as soon as it connects; one that says nothing within this
// is dropped.
constexpr int raiseReadLimitMs = 1000;

bool fillAddress(sockaddr_un& addr, const fs::path& path) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.empty() || p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

}  // namespace

int messageBox(void* owner, std::string_view text, unsigned flags) {
  if (!window::openDisplay()) return window::messageDialog(static_cast<GtkWidget*>(owner), text, flags);
  // No display to show it on: the line in the log is all anyone will see.
  std::fprintf(stderr, "Tamsel Vaze: %.*s\n", static_cast<int>(text.size()), text.data());
  return idOK;
}

struct InstanceLock::Impl {
  std::string name;
  int lockFd = -1;
  int listenFd = -1;
  int wake[2] = {-1, -1};
  std::thread server;

  ~Impl() {
    stopServer();
    if (lockFd >= 0) close(lockFd);
  }
  void stopServer() {
    if (server.joinable()) {
      char b = 1;
      (void)!write(wake[1], &b, 1);
      server.join();
    }
    if (listenFd >= 0) {
      close(listenFd);
      listenFd = -1;
      unlink(socketPath(name).c_str());
    }
    for (int& fd : wake) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
};

InstanceLock::InstanceLock(std::string_view name) : impl_(std::make_unique<Impl>()) { impl_->name = name; }
InstanceLock::~InstanceLock() = default;

bool InstanceLock::take() {
  fs::path dir = runtimeDir();
  if (dir.empty()) return true;  // no private place for a lock: go on without one
  int fd = open(lockPath(impl_->name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err != EWOULDBLOCK;
  }
  impl_->lockFd = fd;
  return true;
}

void InstanceLock::release() {
  impl_->stopServer();
  if (impl_->lockFd >= 0) close(impl_->lockFd);
  impl_->lockFd = -1;
}

bool InstanceLock::held() const { return impl_->lockFd >= 0; }

void InstanceLock::serveRaise(std::function<void()> onRaise, std::function<void()> onClose) {
  if (!held() || impl_->server.joinable()) return;
  sockaddr_un addr{};
  if (!fillAddress(addr, socketPath(impl_->name))) return;
  unlink(addr.sun_path);  // left by a copy that crashed; we hold the lock, so it is stale
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
      pipe2(impl_->wake, O_CLOEXEC) != 0) {
    base::logLine(base::cat("could not listen for later copies: ", std::strerror(errno)));
    close(fd);
    return;
  }
  chmod(addr.sun_path, 0600);
  impl_->listenFd = fd;
  impl_->server = std::thread([fd, wakeFd = impl_->wake[0], onRaise = std::move(onRaise), onClose = std::move(onClose)] {
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      // Only this user's own programs may raise the window.
      ucred cred{};
      socklen_t len = sizeof cred;
      bool mine = getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == getuid();
      char buf[16] = {};
      ssize_t n = 0;
      if (mine) {
        // Waited for beside the wake-up, so a caller that never writes holds neither this thread
        // nor release().
        pollfd in[2] = {{conn, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready;
        do {
          ready = poll(in, 2, raiseReadLimitMs);
        } while (ready < 0 && errno == EINTR);
        if (ready > 0 && in[1].revents) {
          close(conn);
          return;
        }
        if (ready > 0 && (in[0].revents & POLLIN)) n = recv(conn, buf, sizeof buf - 1, MSG_DONTWAIT);
      }
      close(conn);
      const std::string_view said(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
      if (said.substr(0, 5) == "raise") onRaise();
      if (said.substr(0, 5) == "close" && onClose) onClose();
    }
  });
}

void InstanceLock::removeFiles() {
  if (!held()) return;
  unlink(socketPath(impl_->name).c_str());
  unlink(lockPath(impl_->name).c_str());
}

namespace {

// Says one request ("raise\n", "close\n") to the copy holding the lock; false when none listens.
bool tellRunningCopy(std::string_view lockName, std::string_view request) {
  sockaddr_un addr{};
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool told = fd >= 0 && fillAddress(addr, socketPath(lockName)) &&
              connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
  if (fd >= 0) close(fd);
  return told;
}

}  // namespace

void bringExistingToFront(std::string_view lockName) {
  if (!tellRunningCopy(lockName, "raise\n")) {
    messageBox(nullptr, "Tamsel Vaze is already running on this computer.", mbIconInformation);
  }
}

bool askRunningCopyToClose(std::string_view lockName) { return tellRunningCopy(lockName, "close\n"); }

void forgetStartWithWindows() {}

base::Result<fs::path> selfPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return base::Error(base::cat("could not find this program: ", ec.message()));
  return p;
}

bool samePath(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

std::string hostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

base::Result<fs::path> installDir() {
  // The user's data folder stands in for LOCALAPPDATA\Programs. Relative values are ignored, as
  // the XDG rules say.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && fs::path(data).is_absolute()) return fs::path(data) / "Tamsel Vaze Vozuvi Rozevav";
  const char* home = std::getenv("HOME");
  if (home && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share" / "Tamsel Vaze Vozuvi Rozevav";
  return base::Error("HOME does not name a full folder path, so this user has no folder for programs");
}

std::string_view installedProgramName() { return "TamselVazeDealerStation"; }

}  // namespace app

namespace app {

namespace {
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void prepareStopRequests() {
  sigset_t set = stopSignals();
  // Blocked in every thread (threads inherit the mask), so only the thread below takes them. A
  // browser or adb child must not inherit the blocked mask: the process runner resets it.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Lives as long as the process: it only turns signals into requests.
  std::thread([set] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      stopRequests().request(sig == SIGINT ? StopReason::interrupt
                             : sig == SIGHUP ? StopReason::hangUp
                                             : StopReason::terminate);
    }
  }).detach();
}

base::Error handOver(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program.string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) {
    if (a.find('\0') != std::string::npos) return base::Error("could not start the installed copy: invalid argument");
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  // A stop asked for while the copy was being written went to this image's signal thread and
  // would be lost with it: the dealer wanted the program to end, so it ends here, not started.
  if (stopRequests().requested()) return base::Error();
  // The blocked stop signals carry over; the installed copy blocks them again and takes them on
  // its own thread, and any that arrived meanwhile are still pending for it.
  execv(program.c_str(), argv.data());
  return base::Error(base::cat("could not start the installed copy: ", std::strerror(errno)));
}

}  // namespace app

namespace app {

std::vector<std::string> commandLineArgs(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

void connectDiagnostics() {}

void hardenProcess() {
  const rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
  // LeakSanitizer stops the process's threads from a helper with ptrace, which this would refuse.
  if (!base::kAddressSanitizer) (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace app
