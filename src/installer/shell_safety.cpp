/*
 * Decides by allow-lists whether a value may go into a phone command. Each public check tests one
 * kind of value against its permitted characters or structure and returns an empty error or the
 * one refuse() builds. Nothing is escaped or repaired: a value passes unchanged or is refused.
 * checkShellCommand applies the checks to a whole command.
 */
#include "installer/shell_safety.hpp"

#include "base/text.hpp"

namespace installer {
namespace {

bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// What a refused value looks like in the error: quoted, and cut short, since it may be anything.
base::Error refuse(std::string_view what, std::string_view value) {
  // Counted in bytes: a 100-byte value shows its first 80 in quotes, followed by "…" outside them.
  constexpr std::size_t kShown = 80;
  std::string shown = base::quote(value.substr(0, kShown));
  if (value.size() > kShown) shown += "…";
  return base::Error(base::cat("the ", what, " ", shown, " cannot be used in a phone command"));
}

// True for an empty string, so callers that must refuse one test for it themselves.
template <class Allowed>
bool every(std::string_view s, Allowed allowed) {
  for (char c : s) {
    if (!allowed(c)) return false;
  }
  return true;
}

// a letter, then letters, digits or "_"
bool javaName(std::string_view part) {
  return !part.empty() && letter(part[0]) &&
         every(part, [](char c) { return letter(c) || digit(c) || c == '_'; });
}

// two or more javaName parts joined by "."
bool dotted(std::string_view s, std::size_t minParts) {
  std::size_t parts = 0;
  for (std::string_view part : base::split(s, ".")) {
    if (!javaName(part)) return false;
    ++parts;
  }
  return parts >= minParts;
}

}  // namespace

base::Error checkShellWord(std::string_view what, std::string_view value) {
  // Empty is refused because an empty argument disappears when adb joins the words with spaces,
  // and the shell would see one argument fewer. A leading "-" passes, so options can go through
  // this check too.
  const bool ok = !value.empty() && every(value, [](char c) {
    return letter(c) || digit(c) || c == '.' || c == '_' || c == ':' || c == '/' || c == '+' || c == '=' ||
           c == ',' || c == '@' || c == '%' || c == '-';
  });
  return ok ? base::Error() : refuse(what, value);
}

base::Error checkSerial(std::string_view serial) {
  const bool ok = !serial.empty() && serial[0] != '-' && every(serial, [](char c) {
    return letter(c) || digit(c) || c == '.' || c == '_' || c == ':' || c == '-';
  });
  return ok ? base::Error() : refuse("phone serial", serial);
}

base::Error checkPackage(std::string_view package) {
  return dotted(package, 2) ? base::Error() : refuse("package name", package);
}

base::Error checkComponent(std::string_view component) {
  // Splits at the first "/"; a second one ends up in the class part and fails there. For
  // "com.a/.Main" the package is "com.a" and the class, with its one leading dot removed, is
  // "Main". Nothing after the slash is refused as well.
  std::size_t slash = component.find('/');
  bool ok = slash != std::string_view::npos && dotted(component.substr(0, slash), 2);
  if (ok) {
    std::string_view cls = component.substr(slash + 1);
    if (!cls.empty() && cls[0] == '.') cls.remove_prefix(1);
    ok = dotted(cls, 1);
  }
  return ok ? base::Error() : refuse("component", component);
}

// Takes the bare name: "READ_SMS" passes, while the full "android.permission.READ_SMS" fails on
// its small letters and dots.
base::Error checkPermission(std::string_view name) {
  const bool ok = !name.empty() && every(name, [](char c) { return (c >= 'A' && c <= 'Z') || digit(c) || c == '_'; });
  return ok ? base::Error() : refuse("permission", name);
}

base::Error checkBase64(std::string_view what, std::string_view value) {
  // Strips at most two "=" from the end; any further one stays in the body, where it is not
  // allowed. "QQ==" leaves "QQ" and passes, "A===" leaves "A=" and fails.
  std::size_t pad = 0;
  while (pad < value.size() && pad < 2 && value[value.size() - 1 - pad] == '=') ++pad;
  std::string_view body = value.substr(0, value.size() - pad);
  const bool ok = !value.empty() && value.size() % 4 == 0 &&
                  every(body, [](char c) { return letter(c) || digit(c) || c == '+' || c == '/'; });
  return ok ? base::Error() : refuse(what, value);
}

// Wider than the pattern in parseDeviceKey, so a key ID accepted there passes here too.
base::Error checkKeyID(std::string_view kid) {
  const bool ok = !kid.empty() && every(kid, [](char c) { return letter(c) || digit(c) || c == '.' || c == '_' || c == '-'; });
  return ok ? base::Error() : refuse("key ID", kid);
}

base::Error checkShellCommand(std::string_view serial, const std::vector<std::string>& args) {
  // The serial has the narrower rule: "/" or "=" is fine in an argument but not here. With no
  // arguments, only the serial is checked.
  if (base::Error err = checkSerial(serial)) return err;
  for (const std::string& arg : args) {
    if (base::Error err = checkShellWord("value", arg)) return err;
  }
  return {};
}

}  // namespace installer
