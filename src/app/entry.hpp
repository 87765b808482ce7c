#pragma once
#include <string>
#include <vector>

namespace app {

// The whole life of the program from its command line; returns the process exit code.
int run(const std::vector<std::string>& args);

}  // namespace app
