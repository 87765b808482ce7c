#pragma once
// The screen states: their codes and the decided screen (decide.hpp decides which applies). A
// State is a value, made afresh for every view and never shared.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace station {

// A screen state's code. A text, because it is also the key of the guide's copy and what a
// job's result names as the screen it asks for (JobView::Guide).
using StateCode = std::string;

// The vocabulary; each code has its copy in the guide.
namespace code {
inline constexpr std::string_view noPhone = "no_phone";
inline constexpr std::string_view twoPhones = "two_phones";
inline constexpr std::string_view otherADB = "other_adb";
inline constexpr std::string_view debuggingOff = "debugging_off";
inline constexpr std::string_view updateMode = "update_mode";
inline constexpr std::string_view phoneOff = "phone_off";
inline constexpr std::string_view serviceScreen = "service_screen";
inline constexpr std::string_view connecting = "connecting";
inline constexpr std::string_view asking = "asking";
inline constexpr std::string_view offline = "offline";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view sealed = "sealed";
inline constexpr std::string_view unknownPhone = "unknown_phone";
inline constexpr std::string_view notHere = "not_here";
inline constexpr std::string_view installing = "installing";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view installFailed = "install_failed";
inline constexpr std::string_view accountOnPhone = "account_on_phone";
inline constexpr std::string_view filtered = "filtered";
inline constexpr std::string_view cardIn = "card_in";
inline constexpr std::string_view logoReady = "logo_ready";
inline constexpr std::string_view logoNeedsSetup = "logo_needs_setup";
inline constexpr std::string_view setupDeclined = "setup_declined";
inline constexpr std::string_view logoWriting = "logo_writing";
inline constexpr std::string_view logoStalled = "logo_stalled";
inline constexpr std::string_view logoDone = "logo_done";
inline constexpr std::string_view logoOff = "logo_off";
inline constexpr std::string_view logoBootedNormally = "logo_booted_normally";
}  // namespace code

// Every code, each once (state.cpp).
extern const std::span<const std::string_view> stateCodes;

// The decided screen. A value; a default one is "no screen yet": every field empty or false and
// Pct -1.
struct State {
  StateCode Code;
  std::string Model;   // the phone's model text, to find the guide model; empty when none applies
  std::string Serial;  // the phone's serial, when known
  int Strip = 0;       // 1..5 the current step of the strip, 6 every step done, 0 no strip
  bool StripFailed = false;
  std::vector<std::string> Steps;  // the running or finished job's steps, for the progress list
  std::string Step;                // the current step key
  int Pct = -1;                    // percent of the current step; -1: none
  std::string Piece;               // the part of the step under way
  bool Stalled = false;            // a running install showed no progress for 20 s (set by the view)
  bool CableHint = false;          // the cable or port looks unreliable
  std::string Failed;              // the step at which a job stopped
  std::string Reference;           // the service's reference for the job's report
  std::int64_t JobID = 0;
  bool InLogoMode = false;
  bool NotAnswering = false;
  bool ExpectDrop = false;      // the phone restarts during this step: a disconnect is expected
  bool PrimaryEnabled = false;  // the primary button can be pressed
  bool Busy = false;            // a job is running (sign-out asks first; the done countdown stops)
  bool SealedUnconfirmed = false;  // "sealed" from the USB serial only, not confirmed by adb

  bool operator==(const State&) const = default;
};

}  // namespace station
