// console_parent MODE PROGRAM [ARGS...]: starts PROGRAM as a shell would and says what it saw,
// for the tests of a windowed program's diagnostics.
//
//   console  gives itself a console of its own (as cmd.exe has one) and starts PROGRAM with no
//            standard handles, as a command typed there starts; prints the console's text after
//            PROGRAM ended.
//   detached has no console and starts PROGRAM with no standard handles and no console at all
//            (as Explorer starts it).
// Then prints "exit N" with PROGRAM's exit code, all on its own standard output (the pipe of the
// test that started it), and exits 0; 3 when PROGRAM could not be started.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::wstring quoted(const wchar_t* arg) { return L"\"" + std::wstring(arg) + L"\""; }

std::string consoleText() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return "(no console to read)";
  std::string text;
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(out, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
    row.resize(read);
    row.erase(row.find_last_not_of(L' ') + 1);
    for (wchar_t c : row) text += c < 0x80 ? static_cast<char>(c) : '?';
    text += '\n';
  }
  CloseHandle(out);
  return text;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  const std::wstring mode = argv[1];
  std::wstring line = quoted(argv[2]);
  for (int i = 3; i < argc; ++i) line += L" " + quoted(argv[i]);

  FreeConsole();
  DWORD flags = 0;
  if (mode == L"console") {
    if (!AllocConsole()) {
      std::printf("could not make a console: %lu\n", GetLastError());
      return 3;
    }
    // A shell's standard handles are its console's (ours were the test's pipe, which the C
    // runtime keeps for the report below).
    auto open = [](const wchar_t* name) {
      return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    };
    SetStdHandle(STD_INPUT_HANDLE, open(L"CONIN$"));
    SetStdHandle(STD_OUTPUT_HANDLE, open(L"CONOUT$"));
    SetStdHandle(STD_ERROR_HANDLE, open(L"CONOUT$"));
  } else {
    flags = DETACHED_PROCESS;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) {
    std::printf("could not start the program: %lu\n", GetLastError());
    return 3;
  }
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 259;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (mode == L"console") std::fputs(consoleText().c_str(), stdout);
  std::printf("exit %lu\n", code);
  std::fflush(stdout);
  return 0;
}
