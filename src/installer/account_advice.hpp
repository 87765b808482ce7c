#pragma once
// What the dealer is told to do with a phone that still has an account on it. The install's
// refusal says it, and the window's words for such a phone are these same sentences, so that
// the advice is written once.
#include <string_view>

namespace installer {

// LG phones bring an account back from the SIM card at start-up: the SIM comes out first.
inline constexpr std::string_view kLGAccountAdvice =
    "Take the SIM card out and restart the phone, then start again. If it still has an account after the restart, "
    "reset the phone from its Settings and set it up again with no SIM and no account. Put the SIM back in after "
    "the window says Done.";
inline constexpr std::string_view kAccountAdvice =
    "Remove every account from this phone (Settings \xE2\x86\x92 Accounts), or reset it, then start again.";

// The advice for a phone of the service's lane.
constexpr std::string_view accountAdvice(std::string_view lane) { return lane == "lg" ? kLGAccountAdvice : kAccountAdvice; }

}  // namespace installer
