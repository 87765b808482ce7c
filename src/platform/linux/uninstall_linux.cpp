// Linux keeps no registration: the install folder, the data folder and the picture cache are all
// the program puts on the computer (the link scheme is only registered on Windows).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/uninstall.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace app {

namespace fs = std::filesystem;

bool confirmRemoval() {
  // Until the Linux window host exists, the question is asked on the terminal; without one the
  // answer is no (the quiet command, --uninstall --yes, does not ask).
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "Tamsel Vaze: not removed: there is no one to ask (add --yes to remove without asking)\n");
    return false;
  }
  std::fprintf(stderr, "Remove Tamsel Vaze from this computer? Its sign-in and saved pictures go too. [y/N] ");
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  answer = base::toLower(base::trimSpace(answer));
  return answer == "y" || answer == "yes";
}

base::Error removeRegistration() { return base::Error(); }

base::Error registerInstall(const fs::path&, std::string_view) { return base::Error(); }

base::Error removeInstallFolder(const fs::path& dir, const fs::path&) {
  // A running program's file can be unlinked: the folder goes at once, this copy included.
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return base::Error(base::cat("could not remove ", base::utf8Text(dir), ": ", ec.message()));
  return base::Error();
}

}  // namespace app
