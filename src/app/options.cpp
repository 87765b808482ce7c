/*
 * Turns the argument list into an options struct in one pass from left to right. The loop compares
 * each argument with the known names, and the value helper moves the shared index on when an
 * option takes a value, so that value is not read again as an option. Numbers go through two
 * strict parsers that write their output only on success, which leaves the earlier setting in
 * place after bad input. A repeated option overwrites its earlier value.
 */
#include "app/options.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/build_settings.hpp"
#include "base/text.hpp"

namespace app {

namespace {

bool parseInt(std::string_view s, int& out) {
  // Decimal with an optional sign, like Go's strconv.Atoi ("+5" and "-5", not "+-5" or " 5").
  bool plus = !s.empty() && s.front() == '+';
  if (plus) s.remove_prefix(1);
  // from_chars takes a minus sign but no plus, so the plus was stripped above. Without the second
  // test "+-5" would be left as "-5" and pass; a lone "+" is empty by now and fails too.
  if (s.empty() || (plus && s.front() == '-')) return false;
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used: "5x" stops at the x and fails, as does a number too large for
  // int.
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  out = v;
  return true;
}

bool parseFloat32(std::string_view s, float& out) {
  if (s.empty()) return false;
  std::string text(s);
  for (char c : text) {
    // strtof accepts leading blanks and hexadecimal forms that Go's ParseFloat treats differently;
    // keep to plain decimal numbers.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  }
  char* end = nullptr;
  errno = 0;
  float v = std::strtof(text.c_str(), &end);
  // ERANGE reports overflow or underflow; errno was cleared first because strtof does not reset it
  // on success.
  if (end != text.c_str() + text.size() || errno == ERANGE) return false;
  out = v;
  return true;
}

}  // namespace

options parseArgs(const std::vector<std::string>& args) {
  options o;
  o.host = std::string(settings::defaultHost());
  // Takes the next argument whatever it looks like, and gives "" when the option came last.
  auto value = [&](std::size_t& i) -> std::string {
    if (i + 1 >= args.size()) return "";
    return args[++i];
  };
  // Must hold an index, not an iterator over values, because value(i) and the --focus branch step
  // over the argument they consume.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--host") {
      o.host = value(i);
    } else if (a == "--focus") {
      // Only the link itself is consumed; anything else after --focus is an option of its own.
      if (i + 1 < args.size() && base::startsWith(base::toLower(args[i + 1]), "tamsel-tech:")) ++i;
    } else if (a == "--minimized") {
      o.minimized = true;
    } else if (a == "--uninstall") {
      o.uninstall = true;
    } else if (a == "--yes") {
      o.yes = true;
    } else if (a == "--bind-driver") {
      o.bindDriver = value(i);
    } else if (a == "--result") {
      o.result = value(i);
    } else if (a == "--interface-guid") {
      o.interfaceGUID = value(i);
    } else if (a == "--preview" || a == "-preview") {
      o.preview = value(i);
      o.previewMode = true;
    } else if (a == "--out" || a == "-out") {
      o.out = value(i);
    } else if (a == "--picture" || a == "-picture") {
      o.picture = value(i);
    } else if (a == "--pictures" || a == "-pictures") {
      o.pictures = value(i);
    } else if (a == "--walk" || a == "-walk") {
      if (!parseInt(value(i), o.walk)) std::fputs("-walk wants a picture number\n", stderr);
    } else if (a == "--walk-phase" || a == "-walk-phase") {
      o.walkPhase = value(i);
    } else if (a == "--scale" || a == "-scale") {
      // Text that does not parse leaves scale as it was, 0 by default, and prints nothing.
      parseFloat32(value(i), o.scale);
    }
  }
  return o;
}

}  // namespace app
