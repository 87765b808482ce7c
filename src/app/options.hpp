#pragma once
// The command line: the program's only configuration.
#include <string>
#include <vector>

namespace app {

struct options {
  std::string host;           // service base URL (--host); the build's default when not given
  std::string bindDriver;     // USB identity for the elevated driver-binding child
  std::string result;         // where that child writes its outcome
  std::string interfaceGUID;  // device-interface GUID for that child
  bool minimized = false;     // show the window minimised and not activated
  bool uninstall = false;     // remove the program from this computer (--uninstall)
  bool yes = false;           // with --uninstall: do not ask first (--yes)
  std::string preview;        // screen name for the preview renderer
  std::string out;            // preview PNG path
  std::string picture;        // phone picture for a preview
  bool previewMode = false;   // a preview option was seen, even without a value
  float scale = 0;            // preview scale factor
  int walk = 0;               // walkthrough picture number
  std::string walkPhase;
  std::string pictures;       // folder of walkthrough pictures
};

// Scans the arguments (without the program name) left to right. Never fails: unknown arguments are
// ignored, and the one complaint it has ("-walk wants a picture number") goes to standard error.
options parseArgs(const std::vector<std::string>& args);

}  // namespace app
