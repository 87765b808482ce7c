// The process runner on Linux: posix_spawn into a new process group, a pidfd for the exit, and
// one poll over the exit, the pipes and a wake pipe that the context's end writes to.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/process.hpp"
#include "platform/linux/posix_util.hpp"

extern char** environ;  // NOLINT: POSIX names it so

namespace base {
namespace {

constexpr std::size_t chunkSize = 64 * 1024;

using posix::errnoText;
using posix::Fd;

// Keeps descriptors off 0, 1 and 2, which posix_spawn is about to overwrite in the child: a
// process started with a standard stream closed would otherwise hand one of them out.
int aboveStdio(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

struct PipePair {
  Fd read;
  Fd write;
};

Result<PipePair> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(errNotStarted, "pipe: " + errnoText(errno));
  PipePair p{Fd(aboveStdio(fds[0])), Fd(aboveStdio(fds[1]))};
  if (!p.read || !p.write) return Error(errNotStarted, "pipe: " + errnoText(errno));
  return p;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A descriptor that turns readable when the child has exited (it stays unreaped until we reap
// it). A pidfd where the kernel has them; else a thread that waits without reaping and writes
// to a pipe.
class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid) {
    fd_ = Fd(pidfdOpen(pid));
    if (fd_) return;
    auto pipe = makePipe();
    if (!pipe.ok()) return;  // fd() stays -1; the caller reaps by blocking instead
    fd_ = std::move(pipe->read);
    thread_ = std::thread([pid, w = std::move(pipe->write)] {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      char c = 1;
      (void)!::write(w.get(), &c, 1);
    });
  }
  ExitWatch(const ExitWatch&) = delete;
  ExitWatch& operator=(const ExitWatch&) = delete;
  ~ExitWatch() {
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  Fd fd_;
  std::thread thread_;
};

// Written to from the context's onDone, perhaps after the run has returned: shared so the
// descriptor outlives any late callback.
struct WakePipe {
  PipePair pipe;
  void wake() const {
    char c = 1;
    (void)!::write(pipe.write.get(), &c, 1);
  }
};

std::string pathText(const std::filesystem::path& p) { return p.string(); }

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Error startError(const std::filesystem::path& program, int err) {
  std::string name = pathText(program);
  if (name.find('/') == std::string::npos && err == ENOENT) {
    return Error(errNotStarted, "exec: \"" + name + "\": executable file not found in $PATH");
  }
  return Error(errNotStarted, "fork/exec " + name + ": " + errnoText(err));
}

// Builds argv and envp and calls posix_spawn(p). Returns the pid or errNotStarted.
struct Stdio {
  int in = -1;
  int out = -1;
  int err = -1;
};

enum class Group { own, newSession };

Result<pid_t> spawn(const Command& cmd, const Stdio& stdio, Group group) {
  std::string program = pathText(cmd.program);
  if (program.empty()) return Error(errNotStarted, "exec: no command");
  std::vector<std::string> env = detail::mergeEnvironment(cmd.env ? *cmd.env : processEnvironment(), cmd.addEnv,
                                                          /*ignoreCase=*/false);
  bool bad = hasNul(program) || std::any_of(cmd.args.begin(), cmd.args.end(), hasNul) ||
             std::any_of(env.begin(), env.end(), hasNul);
  if (bad) return startError(cmd.program, EINVAL);

  std::vector<char*> argv;
  argv.push_back(program.data());
  for (const std::string& a : cmd.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (stdio.in >= 0) posix_spawn_file_actions_adddup2(&actions, stdio.in, 0);
  if (stdio.out >= 0) posix_spawn_file_actions_adddup2(&actions, stdio.out, 1);
  if (stdio.err >= 0) posix_spawn_file_actions_adddup2(&actions, stdio.err, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors some library opened without close-on-exec must not reach the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (group == Group::own) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  } else {
    flags |= POSIX_SPAWN_SETSID;
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);  // also undoes an ignored SIGPIPE of ours

  pid_t pid = -1;
  bool bare = program.find('/') == std::string::npos;
  int rc = bare ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
                : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return startError(cmd.program, rc);
  return pid;
}

// SIGPIPE is blocked on this thread while we write to a child that may have gone; a SIGPIPE our
// write raised is taken back so it never reaches the process later.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (raised_ && !wasPending_) {
      timespec zero{};
      while (::sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t old_;
  bool wasPending_ = false;
  bool raised_ = false;
};

// Go's names for the signals a child commonly dies of.
std::string signalName(int sig) {
  static const std::map<int, const char*> names = {
      {SIGHUP, "hangup"},          {SIGINT, "interrupt"},  {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"}, {SIGTRAP, "trace/breakpoint trap"}, {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},       {SIGFPE, "floating point exception"}, {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"}, {SIGSEGV, "segmentation fault"}, {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},    {SIGALRM, "alarm clock"}, {SIGTERM, "terminated"},
  };
  auto it = names.find(sig);
  return it != names.end() ? it->second : "signal " + std::to_string(sig);
}

// Reads what is readable now, at most a few chunks so that a child that floods its pipe cannot
// keep the loop from seeing the context's end. Returns false at end of stream or on an error.
bool readSome(int fd, detail::CappedBuffer& sink) {
  std::array<char, chunkSize> buf;
  for (int round = 0; round < 16; ++round) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      sink.write({buf.data(), static_cast<std::size_t>(n)});
      if (static_cast<std::size_t>(n) < buf.size()) return true;
      continue;  // maybe more; the pipe is non-blocking
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
  return true;
}

// After the child's exit: takes what is in the pipe now and stops, so a grandchild that kept the
// pipe open (a daemon the child started) cannot hold the run.
void drain(int fd, detail::CappedBuffer& sink) {
  int left = 0;
  if (::ioctl(fd, FIONREAD, &left) != 0) return;
  std::array<char, chunkSize> buf;
  while (left > 0) {
    ssize_t n = ::read(fd, buf.data(), std::min<std::size_t>(buf.size(), static_cast<std::size_t>(left)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sink.write({buf.data(), static_cast<std::size_t>(n)});
    left -= static_cast<int>(n);
  }
}

// Reaps detached children: one thread for the whole process, woken by their pidfds.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }

  void adopt(pid_t pid) {
    int fd = pidfdOpen(pid);
    if (fd < 0) {
      // No pidfds on this kernel: a small thread waits for this one child.
      std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return;
    }
    {
      std::lock_guard lock(mu_);
      children_.emplace(pid, Fd(fd));
    }
    wake_.wake();
  }

  ~Reaper() {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    wake_.wake();
    if (thread_.joinable()) thread_.join();
    // Children still running are inherited by init when we exit.
  }

 private:
  Reaper() {
    auto pipe = makePipe();
    if (pipe.ok()) {
      wake_.pipe = std::move(*pipe);
      setNonBlocking(wake_.pipe.read.get());
      setNonBlocking(wake_.pipe.write.get());
    }
    thread_ = std::thread([this] { loop(); });
  }

  void loop() {
    std::vector<pollfd> fds;
    std::vector<pid_t> pids;
    for (;;) {
      fds.assign(1, pollfd{wake_.pipe.read.get(), POLLIN, 0});
      pids.assign(1, 0);
      {
        std::lock_guard lock(mu_);
        if (quit_) return;
        for (const auto& [pid, fd] : children_) {
          fds.push_back(pollfd{fd.get(), POLLIN, 0});
          pids.push_back(pid);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
      if (fds[0].revents) {
        char buf[64];
        while (::read(fds[0].fd, buf, sizeof buf) > 0) {
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        while (::waitpid(pids[i], nullptr, 0) < 0 && errno == EINTR) {
        }
        std::lock_guard lock(mu_);
        children_.erase(pids[i]);
      }
    }
  }

  std::mutex mu_;
  std::map<pid_t, Fd> children_;
  bool quit_ = false;
  WakePipe wake_;
  std::thread thread_;
};

}  // namespace

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

namespace detail {

Result<ChildEnd> spawnAndWait(const Ctx& ctx, const Command& cmd, CappedBuffer& outBuf, CappedBuffer& errBuf) {
  bool combined = cmd.output == Output::combined;
  auto outPipe = makePipe();
  if (!outPipe.ok()) return outPipe.error();
  PipePair errPipe;
  if (!combined) {
    auto p = makePipe();
    if (!p.ok()) return p.error();
    errPipe = std::move(*p);
  }
  PipePair inPipe;
  Fd devNull;
  if (cmd.input) {
    auto p = makePipe();
    if (!p.ok()) return p.error();
    inPipe = std::move(*p);
  } else {
    devNull = Fd(aboveStdio(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (!devNull) return Error(errNotStarted, "open /dev/null: " + errnoText(errno));
  }
  auto wake = std::make_shared<WakePipe>();
  {
    auto p = makePipe();
    if (!p.ok()) return p.error();
    wake->pipe = std::move(*p);
    setNonBlocking(wake->pipe.read.get());
    setNonBlocking(wake->pipe.write.get());
  }

  Stdio stdio{cmd.input ? inPipe.read.get() : devNull.get(), outPipe->write.get(),
              combined ? outPipe->write.get() : errPipe.write.get()};
  auto pid = spawn(cmd, stdio, Group::own);
  if (!pid.ok()) return pid.error();
  // Our copies of the child's ends go, so the pipes report end of stream when it is gone.
  outPipe->write.reset();
  errPipe.write.reset();
  inPipe.read.reset();
  devNull.reset();

  std::optional<SigpipeBlock> sigpipe;
  if (cmd.input) sigpipe.emplace();
  ExitWatch exitWatch(*pid);
  if (exitWatch.fd() < 0) {
    // Out of descriptors: we could not see it end, so it does not run.
    ::kill(-*pid, SIGKILL);
    while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error(errNotStarted, "watch the child: " + errnoText(EMFILE));
  }
  DoneRegistration onEnd = ctx->onDone([wake] { wake->wake(); });

  Fd outFd = std::move(outPipe->read);
  Fd errFd = std::move(errPipe.read);
  Fd inFd = std::move(inPipe.write);
  for (Fd* fd : {&outFd, &errFd, &inFd}) {
    if (*fd) setNonBlocking(fd->get());
  }
  std::string_view input = cmd.input ? std::string_view(*cmd.input) : std::string_view();
  bool killed = false;

  for (bool exited = false; !exited;) {
    std::array<pollfd, 5> fds{};
    std::size_t n = 0;
    auto add = [&](int fd, short events) -> pollfd* {
      if (fd < 0) return nullptr;
      fds[n] = pollfd{fd, events, 0};
      return &fds[n++];
    };
    pollfd* exitP = add(exitWatch.fd(), POLLIN);
    pollfd* wakeP = killed ? nullptr : add(wake->pipe.read.get(), POLLIN);
    pollfd* outP = add(outFd.get(), POLLIN);
    pollfd* errP = add(errFd.get(), POLLIN);
    pollfd* inP = add(inFd.get(), POLLOUT);
    if (::poll(fds.data(), n, -1) < 0) continue;  // EINTR

    if (wakeP && wakeP->revents) {
      // The whole group goes: the child's own children too. The child is not reaped yet, so
      // its id cannot have been reused.
      ::kill(-*pid, SIGKILL);
      killed = true;
    }
    if (outP && outP->revents && !readSome(outFd.get(), outBuf)) outFd.reset();
    if (errP && errP->revents && !readSome(errFd.get(), errBuf)) errFd.reset();
    if (inP && inP->revents) {
      while (!input.empty()) {
        ssize_t w = ::write(inFd.get(), input.data(), std::min(input.size(), chunkSize));
        if (w > 0) {
          input.remove_prefix(static_cast<std::size_t>(w));
          continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) break;
        if (w < 0 && errno == EPIPE) sigpipe->raised();
        input = {};  // the child closed its end: the rest is not wanted
      }
      if (input.empty()) inFd.reset();
    }
    exited = exitP && exitP->revents;
  }

  int status = 0;
  while (::waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (outFd) drain(outFd.get(), outBuf);
  if (errFd) drain(errFd.get(), errBuf);

  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return ChildEnd{killed, Ending::exited, code, code ? exitStatusText(code) : ""};
  }
  std::string text = "signal: " + signalName(WTERMSIG(status));
  if (WCOREDUMP(status)) text += " (core dumped)";
  return ChildEnd{killed, Ending::signaled, -1, std::move(text)};
}

}  // namespace detail

Error startProcess(const Command& cmd) {
  Fd devNull(aboveStdio(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
  // A session of its own: it is not killed with us, nor by a terminal's signals.
  auto pid = spawn(cmd, Stdio{devNull.get(), -1, -1}, Group::newSession);
  if (!pid.ok()) return pid.error();
  Reaper::instance().adopt(*pid);
  return Error();
}

}  // namespace base
