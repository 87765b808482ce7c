#pragma once
// A logo-mode pipe without a phone: reads answer from a script (bytes, nothing before the time
// limit, or a failure), writes are kept, and every call is recorded. Thread-safe, so a test may
// look at it while a job uses it.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "station/usb.hpp"

namespace testing_support {

class FakePipe final : public station::Pipe {
 public:
  struct ReadCall {
    std::size_t count = 0;
    base::Duration limit{};
  };
  // One scripted read: its bytes, or its failure when `failure` is set.
  struct Answer {
    std::string bytes;
    std::string failure;
  };

  base::Error Close() override {
    std::lock_guard lock(mu_);
    ++closes_;
    return base::Error();
  }
  base::Result<std::string> Read(std::size_t count, base::Duration limit) override {
    std::lock_guard lock(mu_);
    reads_.push_back({count, limit});
    if (answers_.empty()) return std::string();  // the time limit passed with nothing read
    Answer a = std::move(answers_.front());
    answers_.pop_front();
    if (!a.failure.empty()) return base::Error(a.failure);
    if (a.bytes.size() > count) a.bytes.resize(count);
    return a.bytes;
  }
  base::Error Write(std::string_view bytes, std::size_t& written) override {
    std::lock_guard lock(mu_);
    if (!writeFailure_.empty()) {
      written = 0;
      return base::Error(writeFailure_);
    }
    written_.emplace_back(bytes);
    written = bytes.size();
    return base::Error();
  }

  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(a));
  }
  void failWrites(std::string text) {
    std::lock_guard lock(mu_);
    writeFailure_ = std::move(text);
  }
  std::vector<ReadCall> reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  std::vector<std::string> written() {
    std::lock_guard lock(mu_);
    return written_;
  }
  int closes() {
    std::lock_guard lock(mu_);
    return closes_;
  }

 private:
  std::mutex mu_;
  std::deque<Answer> answers_;
  std::string writeFailure_;
  std::vector<ReadCall> reads_;
  std::vector<std::string> written_;
  int closes_ = 0;
};

// A platform whose only phone is the test's FakePipe: OpenPipe hands it out (or fails), Presence
// answers the state the test sets, and every call is recorded. BindDriver is not part of it.
class PipePlatform final : public station::Platform {
 public:
  base::Result<station::BindResult> BindDriver(const station::Identity&) override {
    return base::Error("no driver binding in this test");
  }
  base::Result<std::unique_ptr<station::Pipe>> OpenPipe(const station::Identity& id) override {
    std::lock_guard lock(mu_);
    opened.push_back(id);
    if (!openFailure.empty()) return base::Error(openFailure);
    return std::unique_ptr<station::Pipe>(std::make_unique<Lent>(pipe));
  }
  base::Result<std::vector<station::IdentityState>> Presence(const std::vector<station::Identity>& ids) override {
    std::lock_guard lock(mu_);
    asked.push_back(ids);
    if (!presence) return base::Error("could not list USB devices: the test says no");
    return std::vector<station::IdentityState>{*presence};
  }

  FakePipe pipe;
  // Set before the job runs.
  std::string openFailure;
  std::optional<station::IdentityState> presence;
  // Read after the job ran.
  std::vector<station::Identity> opened;
  std::vector<std::vector<station::Identity>> asked;

 private:
  // The test's pipe, lent to the job, which closes what it was given.
  class Lent final : public station::Pipe {
   public:
    explicit Lent(FakePipe& p) : p_(p) {}
    base::Error Close() override { return p_.Close(); }
    base::Result<std::string> Read(std::size_t n, base::Duration d) override { return p_.Read(n, d); }
    base::Error Write(std::string_view b, std::size_t& w) override { return p_.Write(b, w); }

   private:
    FakePipe& p_;
  };
  std::mutex mu_;
};

}  // namespace testing_support
