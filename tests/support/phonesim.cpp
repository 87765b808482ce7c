#include "support/phonesim.hpp"

#include <fstream>
#include <thread>

#include "support/paths.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include <cwctype>

#include "platform/windows/win_text.hpp"
#include "platform/windows/win_util.hpp"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
extern char** environ;
#endif

namespace testing_support::phonesim {

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, which calls() and phoneState() take to mean that
// nothing has happened yet.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// ---- child processes ----------------------------------------------------------------------

#ifdef _WIN32

namespace {

// Quotes one argument the way CommandLineToArgvW splits it back.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  // Text without blanks or quotes needs no quoting, and its backslashes are literal. An empty
  // argument must still become "" or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Before a quote, n backslashes become 2n + 1: the pairs stand for themselves and the odd
      // one escapes the quote. With one backslash, \" becomes \\\".
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      // Before any other character a backslash is literal, so C:\my dir keeps its single one.
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

std::wstring environmentBlock(const Env& extra) {
  std::map<std::wstring, std::wstring> vars;  // sorted, as CreateProcess prefers
  auto upper = [](std::wstring s) {
    for (auto& c : s) c = static_cast<wchar_t>(towupper(c));
    return s;
  };
  std::map<std::wstring, std::wstring> names;  // upper-case name -> spelling
  wchar_t* block = GetEnvironmentStringsW();
  for (wchar_t* p = block; *p; p += wcslen(p) + 1) {
    std::wstring entry(p);
    size_t eq = entry.find(L'=', 1);
    if (eq == std::wstring::npos) continue;
    vars[upper(entry.substr(0, eq))] = entry;
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [k, v] : extra) {
    const std::wstring name = winplat::toWide(k).value();
    vars[upper(name)] = name + L"=" + winplat::toWide(v).value();
  }
  std::wstring out;
  for (const auto& [k, entry] : vars) {
    out += entry;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

}  // namespace

struct Child::Impl {
  std::mutex m;  // guards out and err while the reader threads fill them
  HANDLE process = nullptr;
  std::thread outReader, errReader, inWriter;
  std::string out, err;
  bool killed = false;
  bool reaped = false;
  int exitCode = -1;
};

namespace {

// Declared early because the shared code below calls it, while its definition follows with the
// other Windows pipe code.
void startChild(Child::Impl& c, const fs::path& program, const std::vector<std::string>& args,
                const std::optional<std::string>& input, const Env& env);

}  // namespace

#else

struct Child::Impl {
  std::mutex m;  // guards out and err while the reader threads fill them
  // Stays -1 when the start failed; childRunning() and childWait() then leave the process calls
  // out.
  pid_t pid = -1;
  std::thread outReader, errReader, inWriter;
  std::string out, err;
  bool killed = false;
  bool reaped = false;
  int exitCode = -1;
};

namespace {

// Owns fd and closes it at end of file, which comes when the last write end is closed. The lock
// covers just the append, not the blocking read, so waitForText() can look at the text while the
// child is silent.
void readPipe(int fd, std::mutex* m, std::string* into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::lock_guard<std::mutex> lock(*m);
      into->append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
}

void startChild(Child::Impl& c, const fs::path& program, const std::vector<std::string>& args,
                const std::optional<std::string>& input, const Env& env) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps these descriptors out of this child and of others started meanwhile; the
  // copies made by dup2 on 0, 1 and 2 don't carry the flag and stay open.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool overridden = false;
    // Inherited variables that env replaces are dropped, so that the child doesn't find the old
    // value first.
    for (const auto& [k, v] : env) overridden = overridden || k == name;
    if (!overridden) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // Pointers are taken only after envStrings is complete, as growing the vector would move the
  // strings. The same holds for argv below.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  // Returns the error number itself, which is why rc and not errno goes to strerror.
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
  // The child's ends are closed here next. If the parent kept out[1] or err[1], the readers would
  // never reach end of file and childWait() would hang in join.
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    // No thread runs yet, so no lock is needed. The message reaches the caller as ordinary stderr
    // text, with exit code -1.
    c.err = std::string("could not start ") + path + ": " + std::strerror(rc);
    return;
  }
  c.pid = pid;
  c.outReader = std::thread(readPipe, out[0], &c.m, &c.out);
  c.errReader = std::thread(readPipe, err[0], &c.m, &c.err);
  // No input counts as empty input: the writer closes the pipe at once and the child reads end of
  // file. The thread takes its own copy, since this function returns before it finishes.
  std::string data = input.value_or(std::string());
  c.inWriter = std::thread([fd = in[1], data] {
    // A child that exits without reading must not kill the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // The child has closed its stdin; the rest of the input is dropped without an error.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
}

}  // namespace

#endif

namespace {

// On POSIX this also collects a child that has ended and stores its exit code, because waitpid
// gives the status only once. childWait() then finds reaped set and keeps that code.
bool childRunning(Child::Impl& c) {
#ifdef _WIN32
  return c.process && !c.reaped && WaitForSingleObject(c.process, 0) == WAIT_TIMEOUT;
#else
  if (c.pid < 0 || c.reaped) return false;
  int status = 0;
  pid_t r = ::waitpid(c.pid, &status, WNOHANG);
  if (r == 0) return true;
  if (r == c.pid) {
    c.reaped = true;
    c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return false;
#endif
}

void childKill(Child::Impl& c) {
  // A collected pid may already belong to another process, so nothing is signalled unless the
  // child still runs. A child that ended by itself also keeps its real exit code.
  if (!childRunning(c)) return;
  c.killed = true;
#ifdef _WIN32
  TerminateProcess(c.process, 1);
#else
  ::kill(c.pid, SIGKILL);
#endif
}

// Waits for the end, at most `limit`; kills the child when the limit runs out.
Output childWait(Child::Impl& c, std::chrono::milliseconds limit, bool* timedOut) {
  *timedOut = false;
#ifdef _WIN32
  if (c.process && !c.reaped) {
    if (WaitForSingleObject(c.process, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT) {
      *timedOut = true;
      c.killed = true;
      TerminateProcess(c.process, 1);
      // TerminateProcess only requests the end, so the wait makes sure the process is gone before
      // its handle is closed.
      WaitForSingleObject(c.process, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(c.process, &code);
    c.exitCode = c.killed ? -1 : static_cast<int>(code);
    CloseHandle(c.process);
    c.reaped = true;
  }
#else
  if (c.pid >= 0 && !c.reaped) {
    // waitpid has no time limit, so it is polled every 2 ms. The child is checked before the
    // clock, so one that has already ended doesn't count as timed out even with a limit of 0.
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      pid_t r = ::waitpid(c.pid, &status, WNOHANG);
      if (r == c.pid) break;
      if (r < 0 && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        *timedOut = true;
        c.killed = true;
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    c.reaped = true;
    // A child ended by a signal has no exit status of its own and gives -1, as does one killed
    // here.
    c.exitCode = (!c.killed && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }
#endif
  // The joins come before the output is copied: afterwards no thread writes to out or err, so they
  // are read without the lock. On a second call nothing is joinable or left to wait for, and the
  // same output is returned.
  if (c.inWriter.joinable()) c.inWriter.join();
  if (c.outReader.joinable()) c.outReader.join();
  if (c.errReader.joinable()) c.errReader.join();
  return Output{c.out, c.err, c.killed ? -1 : c.exitCode, *timedOut};
}

}  // namespace

#ifdef _WIN32
namespace {

void readHandle(HANDLE h, std::mutex* m, std::string* into) {
  char buf[65536];
  DWORD n = 0;
  // Once the last write end is closed, ReadFile fails with a broken pipe; this is the normal way
  // out.
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) {
    std::lock_guard<std::mutex> lock(*m);
    into->append(buf, n);
  }
  CloseHandle(h);
}

void startChild(Child::Impl& c, const fs::path& program, const std::vector<std::string>& args,
                const std::optional<std::string>& input, const Env& env) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE inR, inW, outR, outW, errR, errW;
  if (!CreatePipe(&inR, &inW, &sa, 0) || !CreatePipe(&outR, &outW, &sa, 0) || !CreatePipe(&errR, &errW, &sa, 0)) return;
  SetHandleInformation(inW, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  std::wstring line;
  appendQuoted(line, program.wstring());
  for (const auto& a : args) {
    line += L' ';
    appendQuoted(line, winplat::toWide(a).value());
  }
  std::wstring block = environmentBlock(env);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = inR;
  si.hStdOutput = outW;
  si.hStdError = errW;
  PROCESS_INFORMATION pi{};
  BOOL ok = base::win::createProcessRetrying([&] {
    return CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &si, &pi);
  });
  CloseHandle(inR);
  CloseHandle(outW);
  CloseHandle(errW);
  if (!ok) {
    CloseHandle(inW);
    CloseHandle(outR);
    CloseHandle(errR);
    c.err = "could not start " + winplat::shownUtf8(program.wstring()) + ": error " + std::to_string(GetLastError());
    return;
  }
  CloseHandle(pi.hThread);
  c.process = pi.hProcess;
  c.outReader = std::thread(readHandle, outR, &c.m, &c.out);
  c.errReader = std::thread(readHandle, errR, &c.m, &c.err);
  std::string data = input.value_or(std::string());
  c.inWriter = std::thread([inW, data] {
    size_t done = 0;
    while (done < data.size()) {
      DWORD n = 0;
      if (!WriteFile(inW, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr) || n == 0) break;
      done += n;
    }
    CloseHandle(inW);
  });
}

}  // namespace
#endif

Output runProgram(const fs::path& program, const std::vector<std::string>& args, const std::optional<std::string>& input,
                  const Env& env, std::chrono::milliseconds safetyLimit) {
  // The threads point into this local object, so childWait() has to join them before it goes out
  // of scope.
  Child::Impl c;
  startChild(c, program, args, input, env);
  bool timedOut = false;
  return childWait(c, safetyLimit, &timedOut);
}

Child::Child(const fs::path& program, const std::vector<std::string>& args, const Env& env) : impl_(new Impl) {
  startChild(*impl_, program, args, std::nullopt, env);
}

Child::~Child() {
  // Killing first keeps the wait short. The threads must be joined before the delete, since they
  // use the mutex and strings in impl_, and destroying a joinable std::thread ends the program.
  childKill(*impl_);
  bool timedOut = false;
  childWait(*impl_, std::chrono::seconds(10), &timedOut);
  delete impl_;
}

bool Child::running() { return childRunning(*impl_); }

namespace {

// The member pointer selects out or err. Each round searches all text so far, so earlier output
// counts and a match may span two reads. The child's exit isn't watched: if the text never comes,
// the full limit passes.
bool waitForText(Child::Impl& c, std::string Child::Impl::*stream, const std::string& text,
                 std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(c.m);
      if ((c.*stream).find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

bool Child::waitForOut(const std::string& text, std::chrono::milliseconds limit) {
  return waitForText(*impl_, &Impl::out, text, limit);
}
bool Child::waitForErr(const std::string& text, std::chrono::milliseconds limit) {
  return waitForText(*impl_, &Impl::err, text, limit);
}
void Child::kill() { childKill(*impl_); }
Output Child::wait() {
  bool timedOut = false;
  return childWait(*impl_, std::chrono::seconds(60), &timedOut);
}

// ---- environment --------------------------------------------------------------------------

namespace {

std::optional<std::string> getEnv(const std::string& name) {
#ifdef _WIN32
  std::wstring w = winplat::toWide(name).value();
  DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring v(n, L'\0');
  v.resize(GetEnvironmentVariableW(w.c_str(), v.data(), n));
  return winplat::toUtf8(v).value();
#else
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  std::wstring w = winplat::toWide(name).value();
  SetEnvironmentVariableW(w.c_str(), value ? winplat::toWide(*value).value().c_str() : nullptr);
  _wputenv_s(w.c_str(), value ? winplat::toWide(*value).value().c_str() : L"");
#else
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
#endif
}

}  // namespace

EnvScope::EnvScope(const Env& entries) {
  for (const auto& [k, v] : entries) {
    // The old value is saved before the new one is set; nullopt records that the variable didn't
    // exist, so it is removed again later.
    saved_.emplace_back(k, getEnv(k));
    setEnv(k, v);
  }
}

// The source is emptied so that only one of the two objects restores the variables.
EnvScope::EnvScope(EnvScope&& other) noexcept : saved_(std::move(other.saved_)) { other.saved_.clear(); }

EnvScope::~EnvScope() {
  // Goes backwards so that a repeated name ends at its first saved value. If X was unset and is
  // set to 1, then 2, undoing gives 1, then unset.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) setEnv(it->first, it->second);
}

int freeLoopbackPort() {
#ifdef _WIN32
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reveals. The socket is closed
  // before returning, so the port is not reserved; 0 means that none was found.
  addr.sin_port = 0;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
#ifdef _WIN32
    int len = sizeof addr;
#else
    socklen_t len = sizeof addr;
#endif
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
  }
#ifdef _WIN32
  closesocket(s);
#else
  ::close(s);
#endif
  return port;
}

// ---- the simulator ------------------------------------------------------------------------

fs::path program() { return programPath("phonesim"); }

// Joins with single spaces and no quoting, so {"a b"} and {"a", "b"} give the same line; compare
// args where that matters.
std::string Call::line() const {
  std::string s;
  for (size_t i = 0; i < args.size(); ++i) s += (i ? " " : "") + args[i];
  return s;
}

Sim::Sim(const json& description, bool keepFolder) : dir_(tempDir("phonesim")), keep_(keepFolder) {
  describe(description);
}

Sim::~Sim() {
  if (keep_) return;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void Sim::describe(const json& description) {
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // simulator can be started. Removing the state makes the next run begin from the new
  // description; the log stays, so calls() still returns earlier calls.
  std::ofstream(configPath(), std::ios::binary | std::ios::trunc) << description.dump(2);
  std::error_code ec;
  fs::remove(statePath(), ec);
}

fs::path Sim::statePath() const {
  fs::path p = logPath();
  // Appends to the file name, so a log named "x.log" gives "x.log.state.json" beside it.
  p += ".state.json";
  return p;
}

Env Sim::environment() const {
  return {{"PHONESIM_CONFIG", configPath().string()}, {"PHONESIM_LOG", logPath().string()}};
}

Output Sim::run(const std::vector<std::string>& args, const std::optional<std::string>& input, const Env& extraEnv) const {
  Env env = environment();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return runProgram(program(), args, input, env);
}

std::vector<Call> Sim::calls() const {
  std::vector<Call> calls;
  std::string text = readAll(logPath());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a line still being written
    json j = json::parse(text.substr(start, end - start));
    start = end + 1;
    Call c;
    if (j.contains("args")) c.args = j["args"].get<std::vector<std::string>>();
    c.face = j.value("face", std::string("adb"));
    c.service = j.value("service", std::string());
    if (j.contains("stdin")) c.input = j["stdin"].get<std::string>();
    // The serial can be present but null, so its type is checked before it is read; otherwise the
    // field keeps its default.
    if (j.contains("serial") && j["serial"].is_string()) c.serial = j["serial"].get<std::string>();
    c.port = j.value("port", 0);
    c.pid = j.value("pid", 0L);
    if (j.contains("env")) c.env = j["env"].get<std::map<std::string, std::string>>();
    calls.push_back(std::move(c));
  }
  return calls;
}

// Gives null when there is no state file, as right after describe(), and also when the state has
// no phones or none with this serial.
json Sim::phoneState(const std::string& serial) const {
  std::string text = readAll(statePath());
  if (text.empty()) return nullptr;
  json state = json::parse(text);
  if (!state.contains("phones")) return nullptr;
  for (const auto& p : state["phones"]) {
    if (p.value("serial", std::string()) == serial) return p;
  }
  return nullptr;
}

fs::path Sim::installAsAdb(const fs::path& folder) const {
  fs::create_directories(folder);
  fs::path adb = folder / program().filename();
  // Keeps the program's extension: "phonesim.exe" becomes "adb.exe" and "phonesim" becomes "adb".
  adb.replace_filename(program().extension().empty() ? "adb" : "adb" + program().extension().string());
  fs::copy_file(program(), adb, fs::copy_options::overwrite_existing);
  // This is a copy made now; a later describe() doesn't reach it until installAsAdb() is called
  // again.
  fs::copy_file(configPath(), folder / "phonesim.json", fs::copy_options::overwrite_existing);
  return adb;
}

json phone(const std::string& serial, const std::string& state) {
  return {{"serial", serial}, {"state", state}};
}

json package(const std::string& name, const std::string& versionName, int64_t versionCode,
             const std::vector<std::string>& signatures) {
  json p = {{"name", name}, {"version_name", versionName}, {"version_code", versionCode}};
  // An empty list leaves the key out, so the description says nothing about signatures instead of
  // stating that there are none.
  if (!signatures.empty()) p["signatures"] = signatures;
  return p;
}

}  // namespace testing_support::phonesim
