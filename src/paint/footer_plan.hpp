#pragma once
// The footer plan: which line the footer band shows and what the one primary button says and
// does. This is the single point where a screen state becomes an action the dealer can take.
// Pure functions of the scene; recomputed on every refresh.
#include <string>

#include "paint/scene.hpp"

namespace paint {

enum class FooterLine {
  none = 0,
  cable = 1,      // "Leave the cable in until it says Done"
  nextPhone = 2,  // "Next phone? Just plug it in."
  reference = 3,  // the report reference
  version = 4,
  countdown = 5,  // the automatic sign-out countdown
  offline = 6,    // the primary button waits for the connection to the service
};

// What the primary button does when pressed (carried out by the window).
enum class PrimaryAction {
  none = 0,
  install = 1,
  driver = 2,  // set up the driver
  logo = 3,    // write the logo
  tryAgain = 4,
  lookAgain = 5,
  signIn = 6,
  signOut = 7,
};

struct FooterPlan {
  FooterLine line = FooterLine::none;
  std::string primary;  // the primary button's label; empty: no primary button
  PrimaryAction action = PrimaryAction::none;
  bool enabled = false;
  bool noSelfStart = false;  // the screen offers a button, but this window may not start the job
  bool centered = false;     // the sign-in screen's big button
  bool inBox = false;        // the button stands in the sign-out box of the guide column

  bool operator==(const FooterPlan&) const = default;
};

// The plan for any sign-in: dealers and people alike.
[[nodiscard]] FooterPlan baseFooter(const Scene& sc);
// baseFooter with the rules of a person's own sign-in in guide mode: no driver or logo button,
// "Sign out now" once the phone is done, and the version or countdown line.
[[nodiscard]] FooterPlan footerFor(const Scene& sc);

}  // namespace paint
