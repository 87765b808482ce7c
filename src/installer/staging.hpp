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
// this goes out of scope, however the install ended.
class StagedBuild {
 public:
  StagedBuild() = default;
  StagedBuild(StagedBuild&& other) noexcept : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
    other.folder_.clear();
  }
  StagedBuild& operator=(StagedBuild&&) = delete;
  StagedBuild(const StagedBuild&) = delete;
  ~StagedBuild();

  [[nodiscard]] static base::Result<StagedBuild> write(const std::filesystem::path& stageDir, const std::string& name,
                                                       std::string_view bytes);
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// A name from the service, checked before it becomes part of a file name: letters, digits, "_"
// and "-" only.
base::Error checkFileWord(std::string_view what, std::string_view value);

// "adb -s {serial} install -r -d {file}" judged: success, or the refusal's words (the runner's
// error when adb printed nothing).
struct Installed {
  bool ok = false;
  std::string refusal;
  std::string output;  // what adb printed, untrimmed
};
Installed installFile(const base::Ctx& ctx, const AdbRunner& adb, const std::string& serial,
                      const std::filesystem::path& file);

}  // namespace installer
