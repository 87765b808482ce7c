#include "paint/footer_plan.hpp"

#include <string_view>

#include "station/screen/state.hpp"

namespace paint {

namespace {
constexpr std::string_view kSignIn = "Sign in with Google";
constexpr std::string_view kTryAgain = "Try again";
constexpr std::string_view kSignOutNow = "Sign out now";

struct JobStart {
  std::string kind;
  PrimaryAction action;
};

// The job the primary button starts on this screen; any screen not named retries the last job.
JobStart jobFor(const station::View& v) {
  namespace code = station::code;
  const auto& c = v.State.Code;
  if (c == code::ready) return {"install", PrimaryAction::install};
  if (c == code::logoReady) return {"logo", PrimaryAction::logo};
  if (c == code::setupDeclined || c == code::logoNeedsSetup) return {"driver", PrimaryAction::driver};
  return {v.Job.Kind, PrimaryAction::tryAgain};
}
}  // namespace

FooterPlan baseFooter(const Scene& sc) {
  FooterPlan p;
  if (sc.mode == ScreenMode::signIn) {
    p.line = FooterLine::version;
    p.primary = sc.browserFailed ? kTryAgain : kSignIn;
    p.action = PrimaryAction::signIn;
    p.enabled = sc.signInReady;
    p.centered = true;
    return p;
  }
  if (sc.mode != ScreenMode::guide) return p;

  const station::View& v = sc.view;
  const station::State& st = v.State;
  if (st.Code == station::code::installing) {
    p.line = FooterLine::cable;
  } else if (st.Code == station::code::done) {
    p.line = FooterLine::nextPhone;
  } else if (!st.Reference.empty() && st.Code != station::code::installFailed) {
    p.line = FooterLine::reference;
  }
  if (v.Copy.Primary.empty()) return p;

  if (st.Code == station::code::otherADB) {
    // Looking again starts no job on the service, so it needs neither the service nor self-starts.
    p.primary = v.Copy.Primary;
    p.action = PrimaryAction::lookAgain;
    p.enabled = !v.Pending;
    return p;
  }
  if (!v.CanSelfStart) {
    p.noSelfStart = true;
    return p;
  }
  const JobStart job = jobFor(v);
  p.primary = v.Copy.Primary;
  p.action = job.action;
  const bool ready = st.PrimaryEnabled && !st.Busy && !v.Pending;
  p.enabled = ready && v.CanStart(job.kind);
  // Greyed out only for want of the connection: say so beside the button, not only in the
  // banner's small "Reconnecting…".
  if (ready && !p.enabled) p.line = FooterLine::offline;
  return p;
}

FooterPlan footerFor(const Scene& sc) {
  FooterPlan p = baseFooter(sc);
  if (sc.mode != ScreenMode::guide || !sc.person) return p;

  // A person secures their own phone: the shop's driver and logo work is not theirs to start.
  if (p.action == PrimaryAction::driver || p.action == PrimaryAction::logo) {
    p.primary.clear();
    p.action = PrimaryAction::none;
    p.enabled = false;
  }
  const bool counting = sc.signOutIn > 0;
  if (sc.view.State.Code == station::code::done) {
    p.line = FooterLine::version;
    p.primary = kSignOutNow;
    p.action = PrimaryAction::signOut;
    p.enabled = true;
    p.noSelfStart = false;
    p.inBox = counting;
    return p;
  }
  if (counting) {
    p.line = FooterLine::countdown;
  } else if (p.line != FooterLine::offline) {
    p.line = FooterLine::version;
  }
  return p;
}

}  // namespace paint
