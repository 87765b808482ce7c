#include "station/local.hpp"

#include <cstdlib>

#include "base/files.hpp"
#include "base/text.hpp"

namespace station {

std::vector<SchemeValue> schemeValues(const std::string& programPath) {
  const std::string quoted = "\"" + programPath + "\"";
  // All four values live under the one scheme key: Windows looks up the icon and the open
  // command under the key whose name is the link's scheme.
  return {
      {"Software\\Classes\\tamsel-tech", "", "URL:Tamsel Vaze"},
      {"Software\\Classes\\tamsel-tech", "URL Protocol", ""},
      {"Software\\Classes\\tamsel-tech\\DefaultIcon", "", quoted + ",0"},
      {"Software\\Classes\\tamsel-tech\\shell\\open\\command", "", quoted + " --focus \"%1\""},
  };
}

base::Error RegisterURLScheme(const std::string& programPath) {
  if (programPath.empty() || programPath.find('"') != std::string::npos ||
      programPath.find('\0') != std::string::npos) {
    return base::Error("no program path to register the tamsel-tech link for");
  }
  return writeScheme(schemeValues(programPath));
}

std::filesystem::path DataDir() {
  std::string root = platform::localAppData();
  if (root.empty()) root = platform::userConfigDir();
  return base::pathFromUtf8(root) / "Tamsel Vaze" / "Vozuvi Rozevav";
}

std::string MachineID() { return platform::machineID(); }

base::Error OpenInBrowser(const std::string& url) {
  if (!base::startsWith(url, "https://") && !base::startsWith(url, "http://")) return base::Error("not a web page");
  return platform::startBrowser(url);
}

}  // namespace station
