#include "installer/flow_steps.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/temp_dir.hpp"
#include "base/text.hpp"
#include "installer/parsers.hpp"
#include "installer/shell_safety.hpp"

namespace installer::flowsteps {

void steps(Progress& progress, const std::vector<std::string>& names) {
  if (auto* s = dynamic_cast<StepProgress*>(&progress)) s->Steps(names);
}

void step(Progress& progress, const std::string& name) {
  if (auto* s = dynamic_cast<StepProgress*>(&progress)) s->Step(name);
}

void percent(Progress& progress, double value, const std::string& piece) {
  auto* p = dynamic_cast<PercentProgress*>(&progress);
  if (!p) return;
  // Truncated, as the step strip counts whole percents: 46.66 is 46.
  p->Percent(static_cast<int>(std::clamp(std::trunc(value), 0.0, 100.0)), piece);
}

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
  if (base::Error err = base::writeFile(out.file_, bytes, std::filesystem::perms(0600))) return err;
  return out;
}

base::Error checkFileWord(std::string_view what, std::string_view value) {
  const bool ok = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (ok) return {};
  return base::Error(base::cat("the ", what, " ", base::quote(value), " cannot be used in a file name"));
}

Installed installFile(const base::Ctx& ctx, const AdbRunner& adb, const std::string& serial,
                      const std::filesystem::path& file) {
  if (base::Error err = checkSerial(serial)) return {false, err.text()};
  AdbOutput out = adb.run(ctx, installLimit, {"-s", serial, "install", "-r", "-d", base::utf8Text(file)});
  // The text first: adb's exit code says less than the package manager's own verdict.
  if (!trimmed(out.text).empty()) {
    Verdict v = InstallSucceeded(out.text);
    if (v.pass) return {true, ""};
    return {false, v.detail};
  }
  if (out.err) return {false, out.err.text()};
  return {false, InstallSucceeded(out.text).detail};
}

std::string trimmed(std::string_view text) { return base::trimSpace(text); }

}  // namespace installer::flowsteps
