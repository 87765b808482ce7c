/*
 * Puts a copy of the running program in the install folder and hands over to it, and builds the
 * licence notice stored beside it. The result of installSelf steers start-up: true means this
 * process must end, false means it carries on from where it is. The order matters: the new file is
 * complete before the lock is released, and the lock is released before the copy starts.
 */
#include "app/startup.hpp"

#include "base/build_settings.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "station/system_platform.hpp"

namespace app {

namespace fs = std::filesystem;

bool installSelf(InstanceLock& lock, const options& opts, const InstallSeams& seams) {
  auto self = seams.self();
  if (!self.ok()) return false;
  auto installFolder = seams.dir();
  if (!installFolder.ok()) {
    base::logLine("not installing this copy: " + installFolder.error().text());
    return false;
  }
  const fs::path dir = *installFolder;
  const fs::path target = dir / installedProgramName();
  // This is already the installed copy, so it carries on; without this test it would install and
  // start itself again.
  if (samePath(*self, target)) return false;

  auto bytes = base::readFile(*self);
  if (!bytes.ok()) return false;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  fs::path fresh = target;
  // Written under a second name in the same folder and then renamed, so a write that breaks off
  // never leaves a half-written program under the real name.
  fresh += ".new";
  if (base::writeFile(fresh, *bytes, fs::perms(0755))) return false;
  fs::rename(fresh, target, ec);
  if (ec) {
    // The installed copy is running and locked (Windows): this copy runs on from where it is.
    fs::remove(fresh, ec);
    return false;
  }
  (void)base::writeFile(dir / "Tamsel Vaze licences.txt", LicencesText(), fs::perms(0644));

  std::vector<std::string> args;
  // A host that differs from the build's default is the only option handed on to the installed
  // copy.
  if (opts.host != settings::defaultHost()) args = {"--host", opts.host};
  lock.release();
  if (base::Error err = seams.start(target, args)) {
    base::logLine("could not start the installed copy: " + err.text());
    // The lock was free during the failed start, so it has to be won back before this copy may go
    // on.
    if (!lock.take()) {
      // Another copy started meanwhile and holds the lock: the computer is left to it.
      return true;
    }
    return false;
  }
  return true;
}

std::string LicencesText() {
  // The libwdi licence text comes with the library built into the program; a build without it
  // names the licence and where it is published.
  std::string libwdiLicense = station::LibwdiLicense();
  if (libwdiLicense.empty()) {
    libwdiLicense =
        "libwdi is licensed under the GNU Lesser General Public License, version 3, published at "
        "https://www.gnu.org/licenses/lgpl-3.0.html.";
  }
  std::string text;
  // Adds the CR LF itself, so the text passed in must not end in a line break.
  auto line = [&](const std::string& s) { text += s + "\r\n"; };
  line("Tamsel Vaze includes two open-source parts, libwdi and Android SDK Platform-Tools; their notices follow.");
  line("");
  line("== libwdi ==");
  // Splits the licence at LF and drops a CR before it, so line() gives every line the same ending
  // whichever style the source uses: "a\r\nb" becomes "a" and "b". Blank lines are kept.
  for (const std::string& l : [&] {
         std::vector<std::string> lines;
         std::string cur;
         for (char c : libwdiLicense) {
           if (c == '\n') {
             if (!cur.empty() && cur.back() == '\r') cur.pop_back();
             lines.push_back(cur);
             cur.clear();
           } else {
             cur += c;
           }
         }
         // Keeps a last line that has no line break after it.
         if (!cur.empty()) lines.push_back(cur);
         return lines;
       }()) {
    line(l);
  }
  line("");
  line("== Android SDK Platform-Tools (adb, AdbWinApi.dll, AdbWinUsbApi.dll) ==");
  line("These tools come from the Android Open Source Project.");
  line("They are licensed under the Apache License, Version 2.0, published at https://www.apache.org/licenses/LICENSE-2.0.");
  line("They are provided on an \"AS IS\" basis, without warranties or conditions of any kind, either express or implied.");
  return text;
}

}  // namespace app
