#pragma once
// The painted pane and the owner-drawn buttons as screen readers meet them on Windows, through
// Microsoft Active Accessibility (which Narrator reaches through UI Automation's bridge, and NVDA
// directly).
//
// The pane answers WM_GETOBJECT with an object of its own: a pane named by the headline, with one
// simple child per line of the outline (paint/accessible.hpp), the headline an alert, so that the
// alert event a new screen raises is read aloud. The buttons answer with the system's own button
// object wrapped to say it is a push button, and the primary one the default.
//
// Window thread only: every call comes through the window's messages (COM marshals calls of
// readers in other processes onto this thread).
#include <windows.h>

#include "paint/accessible.hpp"

namespace winplat {

class PaneSpeech {
 public:
  explicit PaneSpeech(HWND pane);
  // Disconnects the object: a reader that still holds it is told the window is gone.
  ~PaneSpeech();
  PaneSpeech(const PaneSpeech&) = delete;
  PaneSpeech& operator=(const PaneSpeech&) = delete;

  // The pane says this outline from now on; raises the events a reader follows: a name change per
  // line that changed, a reorder when lines came or went, and on a new screen the pane's name
  // change and the headline's alert.
  void say(const paint::Outline& outline, bool newScreen);
  // The answer to the pane's WM_GETOBJECT; 0 for objects other than its client.
  [[nodiscard]] LRESULT object(WPARAM wp, LPARAM lp);

  // The child ID of the headline's line (1-based), 0 when the screen has none.
  [[nodiscard]] long headlineChild() const;

 private:
  struct Object;
  Object* object_;  // one reference, ours
  HWND pane_;
};

// Makes a button window answer WM_GETOBJECT as a push button named by its text; `isDefault`: it is
// the window's default button; `description`, when not empty: what a reader says after its name
// (the about box's OK carries the box's painted words). Call once per button, after it is made.
void speakAsButton(HWND button, bool isDefault, const std::string& description = {});

}  // namespace winplat
