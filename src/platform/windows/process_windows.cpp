// The process runner on Windows: CreateProcessW with an exact list of inherited handles, a job
// object that holds the child and everything it starts, and overlapped named pipes, so that one
// thread waits on the process, its pipes and the context's event together.
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>

#include "base/process.hpp"
#include "platform/windows/diagnostics_windows.hpp"
#include "platform/windows/win_text.hpp"
#include "platform/windows/win_util.hpp"

namespace base {
namespace {

constexpr DWORD chunkSize = 64 * 1024;
constexpr DWORD writeChunk = 1024 * 1024;

using win::Handle;
using winplat::systemText;
using winplat::toUtf8;
using winplat::toWide;

std::string pathText(const std::filesystem::path& p) { return winplat::shownUtf8(p.native()); }

Error startError(const std::filesystem::path& program, DWORD code) {
  return Error(errNotStarted, "fork/exec " + pathText(program) + ": " + systemText(code));
}

// A bare name is looked up along PATH only: CreateProcessW's own search would try the current
// folder first, where anyone who can write there could plant a program.
Result<std::wstring> resolveProgram(const std::filesystem::path& program) {
  const std::wstring& name = program.native();
  if (name.empty()) return Error(errNotStarted, "exec: no command");
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
  std::vector<std::wstring> tries;
  if (program.has_extension()) tries.push_back(name);
  tries.push_back(name + L".exe");
  tries.push_back(name + L".com");
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    dir.erase(std::remove(dir.begin(), dir.end(), L'"'), dir.end());
    if (dir.empty() || !std::filesystem::path(dir).is_absolute()) continue;
    for (const std::wstring& file : tries) {
      std::wstring candidate = (std::filesystem::path(dir) / file).native();
      DWORD attr = GetFileAttributesW(candidate.c_str());
      if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
  }
  return Error(errNotStarted, "exec: \"" + pathText(program) + "\": executable file not found in %PATH%");
}

// Program, command line and environment block, converted once for CreateProcessW.
struct Launch {
  std::wstring application;
  std::wstring commandLine;
  std::wstring environment;
};

Result<Launch> prepare(const Command& cmd) {
  auto app = resolveProgram(cmd.program);
  if (!app.ok()) return app.error();
  auto line = detail::windowsCommandLine(pathText(cmd.program), cmd.args);
  if (!line.ok()) return line.error();
  Launch l;
  l.application = std::move(*app);
  auto wideLine = toWide(*line);
  if (!wideLine) return Error(errNotStarted, "fork/exec " + pathText(cmd.program) + ": invalid UTF-8 in an argument");
  l.commandLine = std::move(*wideLine);
  for (const std::string& entry :
       detail::mergeEnvironment(cmd.env ? *cmd.env : processEnvironment(), cmd.addEnv, /*ignoreCase=*/true)) {
    auto wide = toWide(entry);
    if (!wide || wide->find(L'\0') != std::wstring::npos) {
      return Error(errNotStarted, "fork/exec " + pathText(cmd.program) + ": invalid environment entry");
    }
    l.environment += *wide;
    l.environment += L'\0';
  }
  if (l.environment.empty()) l.environment += L'\0';
  l.environment += L'\0';
  return l;
}

enum class Flow { fromChild, toChild };

struct PipeEnds {
  Handle ours;    // overlapped, not inherited
  Handle theirs;  // synchronous, inheritable, handed to the child
};

// Anonymous pipes cannot be waited on together; a named pipe with an overlapped end can.
Result<PipeEnds> makePipe(Flow flow) {
  static std::atomic<unsigned long> counter{0};
  std::wstring name = L"\\\\.\\pipe\\station-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount64());
  DWORD openMode = (flow == Flow::fromChild ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                   FILE_FLAG_FIRST_PIPE_INSTANCE;
  PipeEnds p;
  p.ours = Handle(CreateNamedPipeW(name.c_str(), openMode,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   chunkSize, chunkSize, 0, nullptr));
  if (!p.ours) return Error(errNotStarted, "pipe: " + systemText(GetLastError()));
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  DWORD access = flow == Flow::fromChild ? GENERIC_WRITE : (GENERIC_READ | FILE_WRITE_ATTRIBUTES);
  p.theirs = Handle(CreateFileW(name.c_str(), access, 0, &sa, OPEN_EXISTING, 0, nullptr));
  if (!p.theirs) return Error(errNotStarted, "pipe: " + systemText(GetLastError()));
  return p;
}

// One overlapped operation at a time on our end of a pipe, with the event it signals when done:
// what the reader and the writer share. Not movable: the system writes into `ov_` (and into the
// operation's buffer) while one is pending, so whoever owns the buffer stops it first.
class PipeOp {
 public:
  explicit PipeOp(Handle pipe) : pipe_(std::move(pipe)), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  PipeOp(const PipeOp&) = delete;
  PipeOp& operator=(const PipeOp&) = delete;
  ~PipeOp() { stop(); }

  [[nodiscard]] bool pending() const { return pending_; }
  [[nodiscard]] HANDLE event() const { return event_.get(); }
  [[nodiscard]] bool ready() const { return pending_ && WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }

 protected:
  [[nodiscard]] bool open() const { return pipe_ && event_; }
  void close() { pipe_.reset(); }

  // Starts `io(pipe, overlapped)` (a ReadFile or WriteFile); a pipe whose other end is gone
  // (ERROR_BROKEN_PIPE, ERROR_NO_DATA) is closed instead.
  template <class Io>
  void begin(Io&& io) {
    if (!open()) {
      close();
      return;
    }
    ov_ = OVERLAPPED{};
    ov_.hEvent = event_.get();
    if (io(pipe_.get(), &ov_) || GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;  // one that finished at once also signals the event
      return;
    }
    close();
  }

  // The bytes the finished operation moved; nothing while it still runs, or when the pipe broke
  // (then it is closed).
  std::optional<DWORD> finish() {
    DWORD n = 0;
    if (!GetOverlappedResult(pipe_.get(), &ov_, &n, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return std::nullopt;
      pending_ = false;
      close();
      return std::nullopt;
    }
    pending_ = false;
    return n;
  }

  // Stops the operation in flight and waits until the system is done with it; the bytes it had
  // moved by then.
  DWORD stop() {
    if (!pending_) return 0;
    CancelIoEx(pipe_.get(), &ov_);
    DWORD n = 0;
    if (!GetOverlappedResult(pipe_.get(), &ov_, &n, TRUE)) n = 0;
    pending_ = false;
    return n;
  }

 private:
  Handle pipe_;
  Handle event_;
  OVERLAPPED ov_{};
  bool pending_ = false;
};

// One read kept in flight on a pipe from the child.
class Reader : public PipeOp {
 public:
  Reader(Handle pipe, detail::CappedBuffer& sink) : PipeOp(std::move(pipe)), sink_(sink), buf_(chunkSize) { start(); }
  ~Reader() { cancel(); }

  // Takes a finished read and starts the next.
  void complete() {
    auto n = finish();
    if (!n) return;
    sink_.write({buf_.data(), *n});
    start();
  }

  // Stops the read in flight, keeping anything it had already received.
  void cancel() { sink_.write({buf_.data(), stop()}); }

 private:
  void start() {
    begin([this](HANDLE pipe, OVERLAPPED* ov) { return ReadFile(pipe, buf_.data(), chunkSize, nullptr, ov); });
  }

  detail::CappedBuffer& sink_;
  std::vector<char> buf_;
};

// Writes the input to the child in pieces; closes the pipe when all is written or the child
// stopped reading.
class Writer : public PipeOp {
 public:
  Writer(Handle pipe, std::string_view data) : PipeOp(std::move(pipe)), left_(data) { start(); }
  ~Writer() { cancel(); }

  void complete() {
    auto n = finish();
    if (!n) return;
    left_.remove_prefix(std::min<std::size_t>(*n, left_.size()));
    start();
  }

  void cancel() {
    (void)stop();
    close();
  }

 private:
  void start() {
    if (left_.empty()) {
      close();  // end of input for the child
      return;
    }
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(left_.size(), writeChunk));
    begin([this, n](HANDLE pipe, OVERLAPPED* ov) { return WriteFile(pipe, left_.data(), n, nullptr, ov); });
  }

  std::string_view left_;
};

// The list of handles a child may inherit: exactly its standard handles, so that a process
// started at the same moment by another thread never receives our pipes.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    std::sort(handles_.begin(), handles_.end());
    handles_.erase(std::unique(handles_.begin(), handles_.end()), handles_.end());
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return env;
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
    if (auto entry = toUtf8(p)) env.push_back(std::move(*entry));
  }
  FreeEnvironmentStringsW(block);
  return env;
}

namespace detail {

Result<ChildEnd> spawnAndWait(const Ctx& ctx, const Command& cmd, CappedBuffer& outBuf, CappedBuffer& errBuf) {
  auto launch = prepare(cmd);
  if (!launch.ok()) return launch.error();
  bool combined = cmd.output == Output::combined;
  auto outPipe = makePipe(Flow::fromChild);
  if (!outPipe.ok()) return outPipe.error();
  PipeEnds errPipe;
  if (!combined) {
    auto p = makePipe(Flow::fromChild);
    if (!p.ok()) return p.error();
    errPipe = std::move(*p);
  }
  PipeEnds inPipe;
  if (cmd.input) {
    auto p = makePipe(Flow::toChild);
    if (!p.ok()) return p.error();
    inPipe = std::move(*p);
  } else {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    inPipe.theirs = Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                       0, nullptr));
    if (!inPipe.theirs) return Error(errNotStarted, "open NUL: " + systemText(GetLastError()));
  }
  HANDLE childErr = combined ? outPipe->theirs.get() : errPipe.theirs.get();
  InheritList inherit({inPipe.theirs.get(), outPipe->theirs.get(), childErr});
  if (!inherit.get()) return Error(errNotStarted, "inherit list: " + systemText(GetLastError()));

  bool hidden = cmd.window == Window::hidden;
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (hidden ? STARTF_USESHOWWINDOW : 0);
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = inPipe.theirs.get();
  si.StartupInfo.hStdOutput = outPipe->theirs.get();
  si.StartupInfo.hStdError = childErr;
  si.lpAttributeList = inherit.get();
  // Suspended until it is in its job, so nothing it starts can slip out.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED |
                (hidden ? CREATE_NO_WINDOW : 0);
  PROCESS_INFORMATION pi{};
  if (!win::createProcessRetrying([&] {
        return CreateProcessW(launch->application.c_str(), launch->commandLine.data(), nullptr, nullptr, TRUE, flags,
                              launch->environment.data(), nullptr, &si.StartupInfo, &pi);
      })) {
    return startError(cmd.program, GetLastError());
  }
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();  // then only the child is killed
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    DWORD err = GetLastError();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return startError(cmd.program, err);
  }
  thread.reset();
  // Our copies of the child's ends go, so the pipes break when it is gone.
  outPipe->theirs.reset();
  errPipe.theirs.reset();
  inPipe.theirs.reset();

  std::optional<Reader> outReader;
  std::optional<Reader> errReader;
  std::optional<Writer> writer;
  outReader.emplace(std::move(outPipe->ours), outBuf);
  if (!combined) errReader.emplace(std::move(errPipe.ours), errBuf);
  if (cmd.input) writer.emplace(std::move(inPipe.ours), *cmd.input);

  // Set from onDone, perhaps after we returned: shared so the event outlives a late callback.
  auto wake = std::make_shared<Handle>(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  DoneRegistration onEnd = ctx->onDone([wake] { SetEvent(wake->get()); });

  bool killed = false;
  auto kill = [&] {
    if (job) {
      TerminateJobObject(job.get(), 1);
    } else {
      TerminateProcess(process.get(), 1);
    }
    killed = true;
  };
  for (;;) {
    std::array<HANDLE, 5> waits{};
    DWORD n = 0;
    if (!killed) waits[n++] = wake->get();  // first, so a flooding child cannot hide the end
    waits[n++] = process.get();
    if (outReader && outReader->pending()) waits[n++] = outReader->event();
    if (errReader && errReader->pending()) waits[n++] = errReader->event();
    if (writer && writer->pending()) waits[n++] = writer->event();
    if (WaitForMultipleObjects(n, waits.data(), FALSE, INFINITE) == WAIT_FAILED) {
      if (!killed) kill();
      WaitForSingleObject(process.get(), INFINITE);
      break;
    }
    if (!killed && WaitForSingleObject(wake->get(), 0) == WAIT_OBJECT_0) kill();
    if (outReader && outReader->ready()) outReader->complete();
    if (errReader && errReader->ready()) errReader->complete();
    if (writer && writer->ready()) writer->complete();
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) break;
  }

  // Everything the child wrote before it ended is in the pipe now; take that and stop, so that a
  // grandchild holding the pipe (a server the child started) cannot hold the run.
  for (std::optional<Reader>* reader : {&outReader, &errReader}) {
    if (!*reader) continue;
    for (int round = 0; round < 64 && (*reader)->ready(); ++round) (*reader)->complete();
    (*reader)->cancel();
  }
  if (writer) writer->cancel();

  DWORD code = 0;
  bool known = GetExitCodeProcess(process.get(), &code) && code != STILL_ACTIVE;
  std::string status = killed ? "signal: killed" : (known && code ? exitStatusText(code) : "");
  return ChildEnd{killed, Ending::exited, known ? static_cast<int>(code) : -1, std::move(status)};
}

}  // namespace detail

namespace {

// This process's standard output or error when the parent pointed it at a file or a pipe, as an
// inheritable copy for a child; empty for a console (a child finds that itself) or none at all.
Handle redirectedStdHandle(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (!winplat::redirectedHandle(h)) return Handle();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

}  // namespace

Error startProcess(const Command& cmd) {
  auto launch = prepare(cmd);
  if (!launch.ok()) return launch.error();
  bool hidden = cmd.window == Window::hidden;
  STARTUPINFOEXW si{};
  if (hidden) {
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  // A windowed child (the installed copy this one hands over to) inherits no standard handles by
  // itself: this process's output and error, where a parent redirected them to a file or a pipe,
  // are handed on explicitly, so that the parent's log keeps every line; nothing else is inherited.
  Handle out = redirectedStdHandle(STD_OUTPUT_HANDLE);
  Handle err = redirectedStdHandle(STD_ERROR_HANDLE);
  Handle in;
  std::optional<InheritList> inherit;
  if (out || err) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    in = Handle(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    std::vector<HANDLE> handed;
    for (const Handle* h : {&in, &out, &err}) {
      if (*h) handed.push_back(h->get());
    }
    inherit.emplace(handed);
    if (inherit->get()) {
      si.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
      si.StartupInfo.hStdInput = in.get();
      si.StartupInfo.hStdOutput = out.get();
      si.StartupInfo.hStdError = err.get();
      si.lpAttributeList = inherit->get();
    }
  }
  const bool handing = si.lpAttributeList != nullptr;
  si.StartupInfo.cb = handing ? sizeof si : sizeof si.StartupInfo;
  // Never a console window, whether the child's own window is shown or not: a console program
  // started here would otherwise open one (a windowed program ignores the flag).
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW |
                (handing ? EXTENDED_STARTUPINFO_PRESENT : 0);
  PROCESS_INFORMATION pi{};
  // Out of any job we are in, so that it outlives us; a job that forbids that keeps it.
  auto start = [&](DWORD extra) {
    return win::createProcessRetrying([&] {
      return CreateProcessW(launch->application.c_str(), launch->commandLine.data(), nullptr, nullptr,
                            handing ? TRUE : FALSE, flags | extra, launch->environment.data(), nullptr,
                            &si.StartupInfo, &pi);
    });
  };
  BOOL ok = start(CREATE_BREAKAWAY_FROM_JOB);
  if (!ok && GetLastError() == ERROR_ACCESS_DENIED) ok = start(0);
  if (!ok) return startError(cmd.program, GetLastError());
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);  // the system reaps it; no handle of ours keeps it around
  return Error();
}

}  // namespace base
