#pragma once
// A UI that shows nothing: for runs of the client where nobody looks at what it would tell the
// dealer (signing a computer out while the program is removed, tests and benchmarks).
#include <string>

#include "station/client.hpp"

namespace station {

class SilentUI final : public UI {
 public:
  void Activity(const std::string&) override {}
  void Online(bool) override {}
  void OpenURL(const std::string&) override {}
  void ShowSignIn(const std::string&, const std::string&) override {}
  void SignedIn(const Credentials&) override {}
};

}  // namespace station
