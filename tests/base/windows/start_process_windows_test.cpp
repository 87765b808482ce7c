// startProcess on Windows: a child started and let go writes where this process's output was
// redirected (the relaunched installed copy keeps the log of `station.exe 2> log.txt`).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/files.hpp"
#include "base/process.hpp"
#include "support/paths.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Points this process's standard output and error at files for the life of the object.
struct RedirectedStdio {
  fs::path dir = testing_support::tempDir("stdio");
  HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE savedErr = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE out = open(dir / "out.txt");
  HANDLE err = open(dir / "err.txt");

  static HANDLE open(const fs::path& p) {
    return CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       CREATE_ALWAYS, 0, nullptr);
  }
  RedirectedStdio() {
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
  }
  ~RedirectedStdio() {
    SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
    SetStdHandle(STD_ERROR_HANDLE, savedErr);
    CloseHandle(out);
    CloseHandle(err);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string text(const char* name) {
    auto t = readFile(dir / name);
    return t.ok() ? *t : std::string();
  }
};

TEST(StartProcessWindows, TheChildWritesWhereOurOutputWasRedirected) {
  for (Window window : {Window::shown, Window::hidden}) {
    SCOPED_TRACE(window == Window::shown ? "shown" : "hidden");
    RedirectedStdio stdio;
    Command cmd;
    cmd.program = testing_support::programPath("child_exit");
    cmd.window = window;
    ASSERT_TRUE(startProcess(cmd).ok());
    // It runs on its own; its last line says it is done.
    for (auto end = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < end && stdio.text("err.txt").find("err 2") == std::string::npos;) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(stdio.text("err.txt"), "err 1\nerr 2\n");
    EXPECT_EQ(stdio.text("out.txt"), "out 1\nout 2\n");
  }
}

}  // namespace
}  // namespace base
