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

base::Result<std::filesystem::path> DataDir() {
  for (const std::string& root : {platform::localAppData(), platform::userConfigDir()}) {
    std::filesystem::path dir = base::pathFromUtf8(root);
    if (!root.empty() && dir.is_absolute()) return dir / "Tamsel Vaze" / "Vozuvi Rozevav";
  }
  return base::Error(
      "this user has no folder for Tamsel Vaze's data (LOCALAPPDATA and the configuration folder are not set)");
}

namespace {

// The user's cache folder where LOCALAPPDATA is not set (it always is on Windows).
std::filesystem::path userCacheDir() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return base::pathFromUtf8(xdg);
  if (const char* home = std::getenv("HOME"); home && *home) return base::pathFromUtf8(home) / ".cache";
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

}  // namespace

std::filesystem::path DefaultPictureDir() {
  std::string local = platform::localAppData();
  std::filesystem::path root = local.empty() ? userCacheDir() : base::pathFromUtf8(local);
  return root / "Tamsel Vaze" / "Vozuvi Rozevav" / "pictures";
}

std::string MachineID() { return platform::machineID(); }

base::Error OpenMail(std::string_view address) {
  const auto plainChar = [](char c, bool domain) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || c == '.' || c == '-' || (!domain && (c == '_' || c == '%' || c == '+'));
  };
  const std::size_t at = address.find('@');
  bool ok = at != std::string_view::npos && at > 0 && at + 1 < address.size();
  if (ok) {
    const std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
    ok = domain.find('.') != std::string_view::npos && domain.front() != '.' && domain.back() != '.';
    for (char c : local) ok = ok && plainChar(c, false);
    for (char c : domain) ok = ok && plainChar(c, true);
  }
  if (!ok) return base::Error("not an e-mail address");
  return platform::startBrowser("mailto:" + std::string(address));
}

base::Error OpenInBrowser(const std::string& url) {
  if (!base::startsWith(url, "https://") && !base::startsWith(url, "http://")) return base::Error("not a web page");
  return platform::startBrowser(url);
}

}  // namespace station
