#pragma once
#include <filesystem>
#include <string_view>

namespace testing_support {

// The folder of the running test program; the test programs are built beside it.
std::filesystem::path binDir();
// Full path of a test program built from tests/support/programs/<name>.cpp (".exe" added on Windows).
std::filesystem::path programPath(std::string_view name);
// A fresh empty folder for one test, removed by the caller or left for inspection.
std::filesystem::path tempDir(std::string_view tag);

}  // namespace testing_support
