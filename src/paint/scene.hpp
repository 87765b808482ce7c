#pragma once
// What one paint of the window draws, and where the painted layout wants the buttons.
//
// A `Scene` is a plain value: the window thread (or the preview renderer) fills one and hands a
// copy to every paint and layout call. Painting is a pure function of it: nothing here changes
// the scene, the view or the guide, and nothing blocks. Coordinates are logical pixels of a
// 96-DPI screen; the graphics object scales them to device pixels.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "station/screen/guide.hpp"
#include "station/screen/view.hpp"

namespace paint {

class Image;

// The pane and its three bands.
inline constexpr float paneWidth = 680;
inline constexpr float paneMargin = 24;  // the content's left and right edges from the pane's sides
inline constexpr float paneHeight = 500;
inline constexpr float bannerHeight = 40;
inline constexpr float footerTop = 448;  // the content area is bannerHeight..footerTop

// Which screen the pane shows.
enum class ScreenMode {
  starting = 0,  // nothing known yet: a headline only
  signIn = 1,    // the computer must be paired
  guide = 2,     // signed in: the live view is painted
  message = 3,   // a title and body (another copy of the program took over)
};

// The message screen's words when another copy of the program took over.
inline constexpr std::string_view anotherCopyHeadline = "Another copy is running";
inline constexpr std::string_view anotherCopyBody =
    "Tamsel Vaze opened again on this computer, and that copy took over. You can close this one.";

struct Scene {
  ScreenMode mode = ScreenMode::starting;
  std::string account;           // the signed-in account's name; empty when not signed in
  std::int64_t dealerNumber = 0;
  bool person = false;           // a person's own account, not a dealer's shop account
  std::string headline, body;    // starting and message modes
  bool browserFailed = false;    // the browser would not open the sign-in page
  bool signInReady = false;      // a sign-in link is waiting: the sign-in button is enabled
  int signOutIn = 0;             // whole seconds before the automatic sign-out; 0: not shown
  station::View view;            // guide mode only; carries the decided State and its copy
  std::shared_ptr<const Image> picture;  // the plugged-in model's picture, or none
  float spin = 0;                // the spinner's angle in degrees, 0..360
  station::Walk walk;            // the walkthrough position; meaningful while walkPics is not empty
  std::vector<station::GuidePicture> walkPics;
  std::shared_ptr<const Image> walkPicture;  // the picture at walk.Index, or none while it loads
};

// Control IDs of the buttons that sit on the pane and in the about box.
namespace control {
inline constexpr int ok = 1;
inline constexpr int primary = 2004;
inline constexpr int walkBack = 2005;
inline constexpr int walkNext = 2006;
inline constexpr int signOut = 2007;
inline constexpr int support = 2101;
}  // namespace control

// Where a layout wants one button: the window moves, labels, enables and shows it from this.
struct PlacedControl {
  int id = 0;
  std::string label;
  bool show = false;
  bool enabled = false;
  float x = 0, y = 0, w = 0, h = 0;

  bool operator==(const PlacedControl&) const = default;
};

}  // namespace paint
