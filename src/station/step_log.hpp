#pragma once
// The install flow's progress object inside an install job: every status and detail line is kept
// for the job's result and passed on as a JobEvent; the dealer questions go to the window's askers
// (when the job runner has them), one job's round at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "installer/progress.hpp"
#include "station/records.hpp"

namespace station {

class Jobs;

// One per install job, used from the job's task only.
class stepLog final : public installer::Progress,
                      public installer::StepProgress,
                      public installer::PercentProgress,
                      public installer::LevelQuestion,
                      public installer::SimplePhoneQuestion,
                      public installer::QuestionTurn {
 public:
  stepLog(Jobs& jobs, std::int64_t jobID) : j_(jobs), jobID_(jobID) {}
  // A turn still held goes back with the job.
  ~stepLog() override { QuestionsEnd(); }
  stepLog(const stepLog&) = delete;
  stepLog& operator=(const stepLog&) = delete;

  void Status(const std::string& text) override;
  void Detail(const std::string& text) override;
  void Steps(const std::vector<std::string>& steps) override;
  void Step(const std::string& name) override;
  void Percent(int percent, const std::string& piece) override;
  installer::SimpleAnswer SimplePhone(const std::string& label) override;
  installer::Answer Texts(const std::string& label, bool noTextsOffered) override;
  installer::Answer Email(const std::string& label) override;
  // Waits for the job runner's question turn; fails with the context's error when ctx ends first.
  base::Error QuestionsBegin(const base::Ctx& ctx) override;
  void QuestionsEnd() override;

  // Every status, detail and answer line, in order.
  [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
  // The step now running; "check" until the flow says otherwise.
  [[nodiscard]] const std::string& step() const { return step_; }

 private:
  // Keeps and sends "<question>: yes/no/cancelled — .../not answered"; returns the answer.
  installer::Answer answered(const std::string& question, installer::Answer answer);
  void line(const std::string& text);

  Jobs& j_;
  std::int64_t jobID_;
  std::vector<std::string> lines_;
  std::string step_ = "check";
  bool holdsTurn_ = false;
};

}  // namespace station
