#include "installer/staging.hpp"

#include <algorithm>
#include <atomic>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/temp_dir.hpp"
#include "base/text.hpp"
#include "crypto/digest.hpp"
#include "installer/parsers.hpp"
#include "installer/shell_safety.hpp"

namespace installer {

StagedBuild::~StagedBuild() {
  if (folder_.empty()) return;
  if (base::Error err = base::removeAll(folder_)) {
    base::logLine(base::cat("could not delete the staged build ", base::utf8Text(file_), ": ", err.text()));
  }
}

base::Result<StagedBuild> StagedBuild::write(const std::filesystem::path& stageDir, const std::string& name,
                                             std::string_view bytes) {
  static std::atomic<unsigned> next{0};
  StagedBuild out;
  for (int attempt = 0; out.folder_.empty(); ++attempt) {
    std::filesystem::path folder = stageDir / base::cat("stage-", next.fetch_add(1));
    auto made = base::detail::makePrivateDir(folder);
    if (!made.ok()) return made.error();
    if (*made == base::detail::Made::made) out.folder_ = folder;
    // Only leftovers of an earlier run can take many numbers; give up rather than loop forever.
    if (attempt > 1000 && out.folder_.empty()) return base::Error("could not make a folder for the build");
  }
  out.file_ = out.folder_ / base::pathFromUtf8(name);
  out.digest_ = crypto::sha256(bytes);
  if (base::Error err = base::writeFile(out.file_, bytes, std::filesystem::perms(0600))) return err;
  // A short write, a full disk or a scanner that rewrote the file shows here, not on the phone.
  if (base::Error err = out.unchanged()) return err;
  return out;
}

base::Error StagedBuild::unchanged() const {
  auto now = base::readFile(file_);
  if (!now.ok()) return base::Error::wrapText("the staged build changed after it was checked: " + now.error().text(), now.error());
  if (crypto::sha256(*now) != digest_) return base::Error("the staged build changed after it was checked");
  return {};
}

base::Error checkFileWord(std::string_view what, std::string_view value) {
  const bool ok = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (ok) return {};
  // The value may be anything the service sent: the message shows its start only.
  constexpr std::size_t kShown = 80;
  std::string shown = base::quote(value.substr(0, kShown));
  if (value.size() > kShown) shown += "\xE2\x80\xA6";
  return base::Error(base::cat("the ", what, " ", shown, " cannot be used in a file name"));
}

Installed installFile(const base::Ctx& ctx, const AdbRunner& adb, const std::string& serial, const StagedBuild& build) {
  if (base::Error err = checkSerial(serial)) return {false, err.text(), "", err};
  if (base::Error err = build.unchanged()) {
    base::logLine(base::cat("not installing ", base::utf8Text(build.file()), ": ", err.text()));
    return {false, err.text(), "", err};
  }
  AdbOutput out = adb.run(ctx, installLimit, {"-s", serial, "install", "-r", "-d", base::utf8Text(build.file())});
  Installed got{.output = out.text};
  // The text first: adb's exit code says less than the package manager's own verdict. Progress
  // lines alone ("Performing Streamed Install") are no verdict: when the runner gave up on adb
  // before the phone answered, the runner's error is what happened.
  if (InstallVerdictStated(out.text) || !out.err) {
    Verdict v = InstallSucceeded(out.text);
    got.ok = v.pass;
    if (!v.pass) got.refusal = std::move(v.detail);
    return got;
  }
  got.unanswered = out.err;
  return got;
}

}  // namespace installer
