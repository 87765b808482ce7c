#pragma once
// What the client tells the window, written to the log while the station runs without its
// window. The approval page is logged so a dealer (or a test) can open it by hand when no browser
// opens.
#include <atomic>

#include "station/client.hpp"

namespace app {

class LogUI final : public station::UI, public station::ApprovalObserver, public station::SignInObserver {
 public:
  void Activity(const std::string& text) override;
  void Online(bool online) override;
  void OpenURL(const std::string& url) override;
  void ShowSignIn(const std::string& userCode, const std::string& url) override;
  void SignedIn(const station::Credentials& creds) override;
  void Approved() override;
  void BrowserFailed() override;
  void SignedOut() override;

 private:
  std::atomic<int> online_{-1};
};

}  // namespace app
