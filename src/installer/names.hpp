#pragma once
// The installer's fixed vocabularies: the five phone checks and the dealer's levels.
#include <array>
#include <string_view>

namespace installer {

struct CheckName {
  std::string_view name;   // the key the service and the job results use
  std::string_view title;  // what the dealer reads
};

// The five checks of a phone after an install, in the order every list and summary uses.
inline constexpr std::array<CheckName, 5> kChecks{{
    {"release_signed", "Signed by Tamsel Vaze"},
    {"device_owner", "Tamsel Vaze owns this phone"},
    {"lane_manifest", "Updates are switched on"},
    {"install_appop", "Allowed to install updates"},
    {"version_floor", "New enough to update itself"},
}};

// The title of a check, or the empty text for a name that is not one of the five.
std::string_view CheckTitle(std::string_view name);

struct LevelTitle {
  std::string_view level;  // what the dealer chose, as the service names it
  std::string_view title;  // what the dealer reads
};

inline constexpr std::array<LevelTitle, 4> kLevels{{
    {"standard", "Talk and text"},
    {"no_texts", "Talk only"},
    {"email", "Talk, text and email"},
    {"email_no_texts", "Talk and email"},
}};

// The title of a level, or the empty text for any other name (the empty name included).
std::string_view LevelName(std::string_view level);

}  // namespace installer
