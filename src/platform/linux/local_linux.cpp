#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "base/text.hpp"
#include "station/local.hpp"

namespace station {

namespace {
base::Error onlyOnWindows(const std::vector<SchemeValue>&) {
  return base::Error("the tamsel-tech link is only registered on Windows");
}
}  // namespace

std::function<base::Error(const std::vector<SchemeValue>&)> writeScheme = onlyOnWindows;

base::Error writeSchemeToRegistry(const std::vector<SchemeValue>& values) { return onlyOnWindows(values); }

namespace platform {

std::string userConfigDir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return "";
}

std::string localAppData() {
  const char* local = std::getenv("LOCALAPPDATA");
  return local ? local : "";
}

std::string machineID() {
  // systemd's identity; D-Bus keeps a copy on systems without systemd.
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    auto text = base::readFile(path);
    if (text.ok()) {
      std::string id = base::trimSpace(*text);
      if (!id.empty()) return id;
    }
  }
  return "";
}

}  // namespace platform
}  // namespace station

#include "base/process.hpp"

namespace station::platform {

base::Error startBrowser(const std::string& url) {
  // xdg-open hands the page to the desktop's browser; the link is one argument, never a shell word.
  base::Command cmd;
  cmd.program = "/usr/bin/xdg-open";
  cmd.args = {url};
  cmd.window = base::Window::hidden;
  return base::startProcess(cmd);
}

}  // namespace station::platform
