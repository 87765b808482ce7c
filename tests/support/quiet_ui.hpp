#pragma once
// A window that shows nothing: for tests and benchmarks of the client that do not look at what
// it would tell the dealer.
#include <string>

#include "station/client.hpp"

namespace testing_support {

class QuietUI final : public station::UI {
 public:
  void Activity(const std::string&) override {}
  void Online(bool) override {}
  void OpenURL(const std::string&) override {}
  void ShowSignIn(const std::string&, const std::string&) override {}
  void SignedIn(const station::Credentials&) override {}
};

}  // namespace testing_support
