/*
 * Finds the test programs beside the running executable and makes uniquely named temporary
 * folders.
 */
#include "support/paths.hpp"

#include <atomic>
#include <random>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace testing_support {

std::filesystem::path binDir() {
#ifdef _WIN32
  wchar_t buf[32768];
  // 32768 wide characters hold the longest path Windows allows.
  DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
  return std::filesystem::path(std::wstring(buf, n)).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

std::filesystem::path programPath(std::string_view name) {
  std::string file(name);
#ifdef _WIN32
  file += ".exe";
#endif
  return binDir() / file;
}

std::filesystem::path tempDir(std::string_view tag) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  // The random number separates concurrent test processes; the counter separates calls within one
  // process, even from several threads.
  auto dir = std::filesystem::temp_directory_path() /
             ("station-test-" + std::string(tag) + "-" + std::to_string(rd()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace testing_support
