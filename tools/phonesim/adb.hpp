#pragma once
#include <string>
#include <vector>

namespace phonesim {

// Runs one adb command line (the arguments after the program name) and returns the exit code.
int adbMain(const std::vector<std::string>& argv);

}  // namespace phonesim
