// Windows side of os.hpp. The build compiles every file of this folder, so the file guards itself.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdio>
#include <thread>

#include "os.hpp"
#include "platform/windows/win_text.hpp"

namespace phonesim::os {

namespace {

// What a test hands the simulator is its own UTF-8; where text is not well-formed the simulator
// echoes it with U+FFFD rather than stopping.
using winplat::shownUtf8;
using winplat::shownWide;

std::string lastErrorText() { return winplat::systemText(GetLastError()); }

}  // namespace

// Splits the wide command line by the C runtime's rules (2n backslashes before a quote give n and
// toggle quoting, 2n+1 give n and a literal quote, other backslashes are literal, "" inside quotes
// is a literal quote). Done here instead of CommandLineToArgvW, whose shell32.dll is slow to load
// under wine, where this program runs most.
std::vector<std::string> arguments(int, char**) {
  const wchar_t* p = GetCommandLineW();
  // The program name ends at the closing quote or the first blank; it has no escapes.
  if (*p == L'"') {
    ++p;
    while (*p && *p != L'"') ++p;
    if (*p) ++p;
  } else {
    while (*p && *p != L' ' && *p != L'\t') ++p;
  }
  std::vector<std::string> args;
  for (;;) {
    while (*p == L' ' || *p == L'\t') ++p;
    if (!*p) break;
    std::wstring arg;
    bool quoted = false;
    while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
      size_t backslashes = 0;
      while (*p == L'\\') {
        ++backslashes;
        ++p;
      }
      if (*p == L'"') {
        arg.append(backslashes / 2, L'\\');
        if (backslashes % 2) {
          arg += L'"';
          ++p;
        } else if (quoted && p[1] == L'"') {
          arg += L'"';
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
      } else {
        arg.append(backslashes, L'\\');
        if (*p && (quoted || (*p != L' ' && *p != L'\t'))) arg += *p++;
      }
    }
    args.push_back(shownUtf8(arg));
  }
  return args;
}

std::optional<std::string> env(const char* name) {
  std::wstring wname = shownWide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return shownUtf8(value);
}

std::filesystem::path selfPath() {
  // Room for the longest path Windows allows, 32767 characters and the terminator, so no retry
  // with a larger buffer is needed.
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return std::filesystem::path(buf);
}

void binaryStdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::string readStdin() {
  std::string data;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // A process started without standard input has no handle here, which counts as empty input.
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    // When the writer closes its end of a pipe, ReadFile fails with a broken pipe instead of
    // returning zero bytes, so both count as the end.
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr) || n == 0) break;
    data.append(buf, n);
  }
  return data;
}

std::string appendFile(const std::filesystem::path& path, const std::string& data) {
  // Asking for FILE_APPEND_DATA without general write access makes the system put each write at
  // the end of the file. The sharing flags let other processes log, read or delete the file
  // meanwhile.
  HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastErrorText();
  DWORD n = 0;
  std::string why;
  if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr)) why = lastErrorText();
  else if (n != data.size()) why = "short write";
  CloseHandle(h);
  return why;
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

std::filesystem::path pathFromUtf8(const std::string& s) { return std::filesystem::path(shownWide(s)); }
std::string utf8(const std::filesystem::path& p) {
  return shownUtf8(p.native());
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = invalid;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

std::string FileLock::acquire(const std::filesystem::path& path) {
  // Drops a lock already held first; a second handle to the same file would otherwise wait for our
  // own first one.
  release();
  // Sharing must stay open: the others have to be able to open the file before they can wait for
  // its lock.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastErrorText();
  OVERLAPPED ov{};
  // Locks one byte at offset 0, which works on an empty file too, since a range may lie beyond the
  // end. Without the fail-immediately flag the call waits until the lock is free.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
    std::string why = lastErrorText();
    CloseHandle(h);
    return why;
  }
  handle_ = reinterpret_cast<long long>(h);
  return {};
}

void FileLock::release() {
  if (handle_ == invalid) return;
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED ov{};
  // Names the same one-byte range as acquire. Unlocking before the close frees the waiting
  // processes at once, whereas Windows gives no fixed moment for locks left to CloseHandle.
  UnlockFileEx(h, 0, 1, 0, &ov);
  CloseHandle(h);
  handle_ = invalid;
}

std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_s(&tm, &t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

void sleepMs(long long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void hangForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace phonesim::os

#endif  // _WIN32
