/*
 * Keeps header fields in one vector in the order they were added, so fields of the same name stay
 * separate until they are removed together.
 */
#include <algorithm>

#include "base/text.hpp"
#include "net/http.hpp"

namespace net {
namespace {
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::toLower(a) == base::toLower(b);
}
}  // namespace

// The old fields must go first, or remove() would take the new one too. The replacement lands at
// the end, not in the old place.
void Headers::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.push_back(Field{std::string(name), std::string(value)});
}

void Headers::remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.name, name); }),
                fields_.end());
}

std::string Headers::get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (sameName(f.name, name)) return f.value;
  }
  return {};
}

bool Headers::has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return sameName(f.name, name); });
}

}  // namespace net
