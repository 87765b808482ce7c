#pragma once
// The preview renderer: paints one screen of the window with sample data into a PNG file, with
// no window, service or phone. It runs the very painters the window runs, so a preview is what
// the dealer would see. Start-up runs it before anything else when a preview option is given.
//
// Runs on the calling thread and blocks until the file is written. Every failure prints one line
// to standard error.
#include <filesystem>
#include <string>
#include <vector>

#include "paint/scene.hpp"

namespace paint {

struct PreviewOptions {
  std::string name;      // a screen-state code or one of the preview scenes
  std::string out;       // PNG path
  std::string picture;   // PNG of the phone; empty: "duraxv.png" in the program's folder
  float scale = 1;       // 0 or less counts as 1
  int walk = 0;          // walkthrough picture number, from 1; 0: no walkthrough
  std::string walkPhase; // "checking" or "still_off"; anything else shows the picture
  std::string pictures;  // folder of walkthrough pictures; empty: the program's folder
  std::filesystem::path programDir;
};

// Result codes.
inline constexpr int previewWritten = 0;
inline constexpr int previewFailed = 1;  // a drawing or file error
inline constexpr int previewUsage = 2;   // a bad or missing name or output path

[[nodiscard]] int renderPreview(const PreviewOptions& o);

// Every name the preview accepts: the 28 state codes, then the scenes that are not a state.
[[nodiscard]] std::vector<std::string> previewNames();
// "usage: station --preview NAME --out FILE.png [...]; NAME is one of: ...".
[[nodiscard]] std::string previewUsageLine();

// The sample state painted for a name (a scene name maps to its state).
[[nodiscard]] station::State previewState(const std::string& name);
// The whole sample scene for a name, without pictures; false for a name the preview does not know
// or for the about box (which is not a pane scene).
[[nodiscard]] bool previewScene(const std::string& name, Scene& sc);

}  // namespace paint
