#pragma once
// The window's side of the dealer questions of an install (the UI bridge implements both). Every
// call comes from a job's task and may block it until the dealer answers or the question expires.
#include <cstdint>
#include <string>

#include "installer/progress.hpp"

namespace station {

class LevelAsker {
 public:
  virtual ~LevelAsker() = default;
  // Does the phone get email / texts? The label names the phone for the dealer.
  virtual installer::Answer AskEmail(const std::string& label) = 0;
  virtual installer::Answer AskTexts(const std::string& label, bool noTextsOffered) = 0;
  // The job finished and the phone has this level. Must not block.
  virtual void Tamselized(std::int64_t jobID, const std::string& level) = 0;
  // The service refused the chosen level; show its message. Must not block.
  virtual void LevelRefused(const std::string& message) = 0;
};

class SimplePhoneAsker {
 public:
  virtual ~SimplePhoneAsker() = default;
  virtual installer::SimpleAnswer AskSimplePhone(const std::string& label) = 0;
};

}  // namespace station
