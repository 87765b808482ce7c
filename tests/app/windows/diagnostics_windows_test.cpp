// The windowed program's diagnostics: a GUI-subsystem station.exe, as Windows starts it from a
// redirecting parent, from a console and from Explorer. Only under wine's private prefix, like
// the other tests that start the real program.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/process.hpp"
#include "paint/preview.hpp"
#include "platform/windows/diagnostics_windows.hpp"
#include "support/paths.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

fs::path stationExe() { return testing_support::binDir() / "station.exe"; }

// The subsystem field of a program's PE header, or 0 when the file cannot be read as one.
WORD subsystemOf(const fs::path& exe) {
  auto bytes = base::readFile(exe);
  if (!bytes.ok() || bytes->size() < sizeof(IMAGE_DOS_HEADER)) return 0;
  IMAGE_DOS_HEADER dos{};
  std::memcpy(&dos, bytes->data(), sizeof dos);
  const auto at = static_cast<std::size_t>(dos.e_lfanew);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || at + sizeof(IMAGE_NT_HEADERS64) > bytes->size()) return 0;
  IMAGE_NT_HEADERS64 nt{};
  std::memcpy(&nt, bytes->data() + at, sizeof nt);
  return nt.Signature == IMAGE_NT_SIGNATURE ? nt.OptionalHeader.Subsystem : 0;
}

// What the program keeps as its parent's choice, and what it replaces by the console it attaches to.
TEST(WindowedProgram, OnlyAConsoleOrNoHandleCountsAsNotRedirected) {
  const fs::path dir = testing_support::tempDir("handles");
  auto open = [](const wchar_t* name, DWORD disposition) {
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, 0,
                       nullptr);
  };
  HANDLE file = open((dir / "log.txt").c_str(), CREATE_ALWAYS);
  HANDLE nul = open(L"NUL", OPEN_EXISTING);
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  const struct {
    const char* name;
    HANDLE h;
    bool redirected;
  } cases[] = {
      {"a file (2> log.txt)", file, true},
      {"the null device (2> NUL)", nul, true},
      {"a pipe", write, true},
      {"no handle", nullptr, false},
      {"an invalid handle", INVALID_HANDLE_VALUE, false},
  };
  for (const auto& c : cases) EXPECT_EQ(winplat::redirectedHandle(c.h), c.redirected) << c.name;
  // A console's own handle, where this test program has a console to open.
  if (HANDLE console = open(L"CONOUT$", OPEN_EXISTING); console != INVALID_HANDLE_VALUE) {
    EXPECT_FALSE(winplat::redirectedHandle(console)) << "a console";
    CloseHandle(console);
  }
  for (HANDLE h : {file, nul, read, write}) CloseHandle(h);
  fs::remove_all(dir);
}

TEST(WindowedProgram, IsBuiltForTheGuiSubsystem) {
  // A console-subsystem program gets a console window on every start from Explorer.
  EXPECT_EQ(subsystemOf(stationExe()), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// A parent that redirects standard error (the tests, the journeys, `station.exe 2> log.txt`)
// receives every line and the exit code of a run that ends by itself.
TEST(WindowedProgram, ARedirectedStandardErrorGetsEveryLineAndTheExitCode) {
  if (!underWine()) GTEST_SKIP() << "starts the real program: only in wine's private prefix";
  ASSERT_EQ(subsystemOf(stationExe()), IMAGE_SUBSYSTEM_WINDOWS_GUI) << "not the windowed program this is about";
  const fs::path out = testing_support::tempDir("windowed") / "about.png";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int code;
  } cases[] = {
      {"no screen name", {"--preview"}, {"usage: station --preview NAME --out FILE.png"}, paint::previewUsage},
      {"a bad walk number, then the usage",
       {"--preview", "about", "--walk", "x"},
       {"-walk wants a picture number", "usage: station --preview NAME"},
       paint::previewUsage},
      {"a picture made", {"--preview", "about", "--out", out.string()}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Command cmd;
    cmd.program = stationExe();
    cmd.args = c.args;
    cmd.timeLimit = std::chrono::seconds(60);
    base::ProcessResult r = base::runProcess(base::Context::background(), cmd);
    EXPECT_EQ(r.ending, base::Ending::exited) << r.error.text();
    EXPECT_EQ(r.exitCode, c.code) << r.err;
    for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
  EXPECT_TRUE(fs::exists(out));
  fs::remove_all(out.parent_path());
}

// What a shell's start sees, through tests/support/programs/windows/console_parent.
std::string startedBy(const char* mode, const std::vector<std::string>& args) {
  base::Command cmd;
  cmd.program = testing_support::programPath("console_parent");
  cmd.args = {mode, stationExe().string()};
  cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  cmd.timeLimit = std::chrono::seconds(90);
  base::ProcessResult r = base::runProcess(base::Context::background(), cmd);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  return r.out;
}

// Typed at a console (cmd.exe, PowerShell): the program attaches to that console, so the usage
// line reaches whoever typed the command. (Wine joins a windowed child to its parent's console by
// itself, so here this shows the line and the code arriving; the attach is Windows' part.)
TEST(WindowedProgram, StartedFromAConsoleItWritesThere) {
  if (!underWine()) GTEST_SKIP() << "starts the real program: only in wine's private prefix";
  const std::string seen = startedBy("console", {"--preview"});
  EXPECT_NE(seen.find("usage: station --preview NAME"), std::string::npos) << seen;
  EXPECT_NE(seen.find("exit 2"), std::string::npos) << seen;
}

// Started with no console and no handles (Explorer, the link scheme, a shortcut): nothing to
// write to, and the run goes on to its own end all the same.
TEST(WindowedProgram, WithNoConsoleAtAllItStillEndsWithItsCode) {
  if (!underWine()) GTEST_SKIP() << "starts the real program: only in wine's private prefix";
  const fs::path out = testing_support::tempDir("detached") / "about.png";
  EXPECT_EQ(startedBy("detached", {"--preview"}), "exit 2\r\n");
  EXPECT_EQ(startedBy("detached", {"--preview", "about", "--out", out.string()}), "exit 0\r\n");
  EXPECT_TRUE(fs::exists(out));
  fs::remove_all(out.parent_path());
}

}  // namespace
}  // namespace app
