// Starts child_hang (from the same folder) as a grandchild through the system's shell and waits
// for it forever. The grandchild announces itself, so a test learns the id of the process that
// must die with the group.
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int, char** argv) {
  std::filesystem::path hang = std::filesystem::absolute(argv[0]).parent_path() / "child_hang";
#ifdef _WIN32
  // cmd /c keeps a quoted program when it is the only quoted part of the line.
  std::string line = "\"" + hang.string() + ".exe\"";
#else
  std::string line = "'" + hang.string() + "'";
#endif
  return std::system(line.c_str());
}
