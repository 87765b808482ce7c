#pragma once
// Builds on their way to a phone: staged on disk for "adb install", installed, and judged. Used by
// the install flow and the push-build job.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "installer/adb_access.hpp"

namespace installer {

// A build written for "adb install": owner-only, in a private folder of its own inside the stage
// folder (so two installs of the same build never share a file), and deleted with that folder when
// this goes out of scope, however the install ended. The bytes were verified in memory; write()
// reads the file back and installFile() reads it once more just before adb runs, so a file that
// did not land as verified, or was changed since, is never installed.
class StagedBuild {
 public:
  StagedBuild() = default;
  StagedBuild(StagedBuild&& other) noexcept
      : folder_(std::move(other.folder_)), file_(std::move(other.file_)), digest_(std::move(other.digest_)) {
    other.folder_.clear();
  }
  StagedBuild& operator=(StagedBuild&&) = delete;
  StagedBuild(const StagedBuild&) = delete;
  ~StagedBuild();

  [[nodiscard]] static base::Result<StagedBuild> write(const std::filesystem::path& stageDir, const std::string& name,
                                                       std::string_view bytes);
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  // The file still holds the bytes it was written with: "the staged build changed after it was
  // checked" otherwise (also when it cannot be read).
  [[nodiscard]] base::Error unchanged() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
  std::string digest_;  // SHA-256 of the bytes given to write()
};

// A name from the service, checked before it becomes part of a file name: letters, digits, "_"
// and "-" only.
base::Error checkFileWord(std::string_view what, std::string_view value);

// "adb -s {serial} install -r -d {file}" judged: success, the phone's refusal in its own words, or,
// when adb ended without the phone's verdict (its time limit, a cancel, a lost phone), the runner's
// error. A staged file that changed since it was written is refused before adb runs.
struct Installed {
  bool ok = false;
  std::string refusal;     // the phone's words when it refused; empty when it gave no verdict
  std::string output;      // what adb printed, untrimmed
  base::Error notRun;      // adb was never run: a serial that cannot be used, or a changed file
  base::Error unanswered;  // adb ran and ended without a verdict: the runner's error, as it came
};
Installed installFile(const base::Ctx& ctx, const AdbRunner& adb, const std::string& serial, const StagedBuild& build);

}  // namespace installer
