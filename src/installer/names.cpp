/*
 * Turns the fixed keys of checks and levels into the titles people read, by exact match against
 * the header's tables.
 */
#include "installer/names.hpp"

namespace installer {

std::string_view CheckTitle(std::string_view name) {
  for (const CheckName& c : kChecks) {
    if (c.name == name) return c.title;
  }
  return {};
}

std::string_view LevelName(std::string_view level) {
  for (const LevelTitle& l : kLevels) {
    if (l.level == level) return l.title;
  }
  return {};
}

}  // namespace installer
