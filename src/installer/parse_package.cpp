// Readers of "dumpsys package {package}" and "pm list packages".
#include "base/build_settings.hpp"
#include "base/text.hpp"
#include "installer/parsers.hpp"
#include "installer/text_scan.hpp"

namespace installer {

// The first match wins. For an updated system app the dump lists the current package before the
// hidden factory copy, so reading on would risk picking up the older version.
std::string ParseVersionName(std::string_view dumpsys) {
  scan::Lines lines(dumpsys);
  while (auto raw = lines.next()) {
    std::string_view line = scan::trim(*raw);
    if (line.starts_with("versionName=")) {
      return std::string(scan::trim(line.substr(std::string_view("versionName=").size())));
    }
  }
  return {};
}

// Takes the text between the first '[' and the next ']' and splits it at commas, dropping empty
// pieces: "[8f0e, ,77aa]" gives 8f0e and 77aa. A missing bracket gives an empty list, and nested
// brackets are not handled.
std::vector<std::string> splitBracket(std::string_view text) {
  std::size_t open = text.find('[');
  if (open == std::string_view::npos) return {};
  std::size_t close = text.find(']', open + 1);
  if (close == std::string_view::npos) return {};
  std::vector<std::string> items;
  std::string_view inside = scan::trim(text.substr(open + 1, close - open - 1));
  while (!inside.empty()) {
    std::size_t comma = inside.find(',');
    std::string_view piece = scan::trim(inside.substr(0, comma));
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return items;
}

std::vector<std::string> currentSignatures(std::string_view line) {
  // Android 9 and later: "PackageSignatures{1a2b3c4 version:3, signatures:[8f0e...],
  // past signatures:[...]}"; Android 8: "PackageSignatures{1a2b3c4 [8f0e...]}".
  if (std::size_t at = line.find("signatures:["); at != std::string_view::npos) {
    // The bracket is left in the text because splitBracket looks for it.
    return splitBracket(line.substr(at + std::string_view("signatures:").size()));
  }
  if (std::size_t brace = line.find('{'); brace != std::string_view::npos) {
    return splitBracket(line.substr(brace));
  }
  return {};
}

Verdict parsePackageSigner(std::string_view dumpsys) {
  return parsePackageSigner(dumpsys, settings::releaseSignature());
}

// The first "signatures=" line settles the verdict, and one matching entry in it is enough to
// pass. The certificate name is consulted only when the dump has no such line at all, so a
// readable but foreign signature cannot be rescued by it.
Verdict parsePackageSigner(std::string_view dumpsys, std::string_view releaseSignature) {
  scan::Lines lines(dumpsys);
  while (auto raw = lines.next()) {
    std::string_view line = scan::trim(*raw);
    if (!line.starts_with("signatures=")) continue;
    std::vector<std::string> signatures = currentSignatures(line);
    if (signatures.empty()) return {false, "the phone reported no signature for this app"};
    for (const std::string& s : signatures) {
      // Listed signatures are never empty, so a build without a release value matches nothing.
      if (s == releaseSignature) return {true, base::cat("signed by Tamsel Vaze (", s, ")")};
    }
    return {false, base::cat("signed by a key we do not recognise (", base::join(signatures, ", "),
                             ") — a debug-signed phone needs a factory reset; there is no "
                             "other route")};
  }
  Verdict dn = ParseSignerDN(dumpsys);
  // Only a pass is handed on. A failed name reading is replaced by the general message, as this
  // dump did not say who signed the app.
  if (dn.pass) return dn;
  return {false, "could not read who signed the installed app from this phone"};
}

// Judges by the first line that holds "DN:" and ignores later ones. The debug certificate is
// tested first to give its own advice about a factory reset.
Verdict ParseSignerDN(std::string_view text) {
  scan::Lines lines(text);
  while (auto raw = lines.next()) {
    std::string_view line = scan::trim(*raw);
    if (!scan::contains(line, "DN:")) continue;
    if (scan::contains(line, "CN=Android Debug")) {
      return {false, base::cat(line, "  — this phone needs a factory reset; there is no other route")};
    }
    return {scan::contains(line, "CN=Quarlo Zevaved"), std::string(line)};
  }
  return {false, "could not read who signed the installed app"};
}

// Looks only at the main user, and only where the app is installed, so the state of another
// profile does not count. For example, "User 0: installed=true enabled=3" gives true, while
// enabled=0 (default) or enabled=1 gives false.
bool packageDisabled(std::string_view dumpsys) {
  scan::Lines lines(dumpsys);
  while (auto raw = lines.next()) {
    std::string_view line = scan::trim(*raw);
    if (!line.starts_with("User 0:") || !scan::contains(line, "installed=true")) continue;
    scan::Fields fields(line);
    while (auto field = fields.next()) {
      if (!field->starts_with("enabled=")) continue;
      // COMPONENT_ENABLED_STATE_DISABLED, _DISABLED_USER and _DISABLED_UNTIL_USED.
      std::string_view value = field->substr(std::string_view("enabled=").size());
      return value == "2" || value == "3" || value == "4";
    }
  }
  return false;
}

namespace {

// Must be given the raw line, since a trimmed one has no indentation left. A tab counts as one,
// the same as a space.
std::size_t indentation(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

}  // namespace

// Finds the class in any user's "disabledComponents:" list, using indentation to tell where a list
// ends. With the heading indented by 6, lines indented by 7 or more belong to it, and a blank line
// or one at 6 or less closes it. A component without a slash gives false.
bool componentDisabled(std::string_view dumpsys, std::string_view component) {
  std::size_t slash = component.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view package = component.substr(0, slash);
  std::string_view cls = component.substr(slash + 1);
  // The dump is matched against full class names, so the short form is expanded:
  // com.quarlo.zvt/.HomeActivity becomes com.quarlo.zvt.HomeActivity.
  std::string fullClass = cls.starts_with(".") ? base::cat(package, cls) : std::string(cls);

  bool open = false;
  std::size_t openIndent = 0;
  scan::Lines lines(dumpsys);
  while (auto raw = lines.next()) {
    std::string_view line = scan::trim(*raw);
    std::size_t indent = indentation(*raw);
    if (open) {
      if (!line.empty() && indent > openIndent) {
        if (line == fullClass) return true;
        continue;
      }
      open = false;  // the list ended; this line may open the next user's list
    }
    if (line == "disabledComponents:") {
      open = true;
      openIndent = indent;
    }
  }
  return false;
}

// Keeps the phone's order. A name is taken when it contains "tamselphone" anywhere, as
// com.android.cts.tamselphone does, or when it equals one of the extra names exactly. The pictures
// app and the launcher are therefore listed only if the caller asks for them.
std::vector<std::string> ParseTamselPackages(std::string_view output,
                                             const std::vector<std::string>& extraNames) {
  std::vector<std::string> names;
  scan::Lines lines(output);
  while (auto raw = lines.next()) {
    std::string_view line = *raw;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = scan::trim(line);
    if (!line.starts_with("package:")) continue;
    std::string_view name = line.substr(std::string_view("package:").size());
    // A bare "package:" names nothing, even when the caller passed an empty extra name.
    if (name.empty()) continue;
    bool wanted = scan::contains(name, "tamselphone");
    for (const std::string& extra : extraNames) wanted = wanted || name == extra;
    if (wanted) names.emplace_back(name);
  }
  return names;
}

}  // namespace installer
