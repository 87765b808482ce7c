#pragma once
// Pieces the install flow's files share; not for callers of the flow.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "installer/flow.hpp"

namespace installer::flowsteps {

// The optional capabilities, each skipped when the progress object lacks it.
void steps(Progress& progress, const std::vector<std::string>& names);
void step(Progress& progress, const std::string& name);
// Clamped to 0..100 and truncated.
void percent(Progress& progress, double value, const std::string& piece = {});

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
};
Installed installFile(const base::Ctx& ctx, const AdbRunner& adb, const std::string& serial,
                      const std::filesystem::path& file);

// Text trimmed of surrounding white space.
std::string trimmed(std::string_view text);

}  // namespace installer::flowsteps
