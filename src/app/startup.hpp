#pragma once
// Start-up pieces that run before any window exists.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "app/system.hpp"
#include "base/error.hpp"

namespace app {

// The operating-system calls installSelf makes, replaceable in tests.
struct InstallSeams {
  std::function<base::Result<std::filesystem::path>()> self = selfPath;
  std::function<base::Result<std::filesystem::path>()> dir = installDir;
  std::function<base::Error(const std::filesystem::path&, const std::vector<std::string>&)> start =
      handOver;
};

// Copies the running program into the install folder and hands over to the copy there (handOver:
// on Linux this process becomes the copy, and the call returns only on failure). True when the
// installed copy was started and this process must end now. Any failure is silent to the dealer:
// the program then runs on from where it is (a missing install folder is logged). The lock is
// released just before the start so the new copy can take it; when the start fails, the lock is
// taken again, so two copies never run side by side.
bool installSelf(InstanceLock& lock, const options& opts, const InstallSeams& seams = {});

// The notice for the open-source parts the program carries, with CR LF line ends.
std::string LicencesText();

}  // namespace app
