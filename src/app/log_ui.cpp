/*
 * Turns the client's notifications into log lines. The only state kept is the last online value,
 * and OpenURL also acts: it tries the browser and logs only a failure.
 */
#include "app/log_ui.hpp"

#include "base/log.hpp"
#include "station/local.hpp"

namespace app {

void LogUI::Activity(const std::string& text) { base::logLine(text); }

// The exchange stores and compares in one atomic step, so two threads cannot both log the same
// change. The field starts at -1, so the first call logs either way: true, true, false gives
// "online", nothing, "offline".
void LogUI::Online(bool online) {
  // Every health update calls this; only a change is worth a line.
  if (online_.exchange(online ? 1 : 0) != (online ? 1 : 0)) base::logLine(online ? "online" : "offline");
}

void LogUI::OpenURL(const std::string& url) {
  if (base::Error err = station::OpenInBrowser(url)) base::logLine("could not open the web browser: " + err.text());
}

void LogUI::ShowSignIn(const std::string&, const std::string& url) {
  base::logLine("sign this computer in: approve it at " + url);
}

void LogUI::SignedIn(const station::Credentials& creds) {
  base::logLine("signed in as " + creds.StationName + " of " + creds.AccountName);
}

void LogUI::Approved() { base::logLine("this computer was approved"); }

void LogUI::BrowserFailed() { base::logLine("the web browser did not open; open the approval page by hand"); }

void LogUI::SignedOut() { base::logLine("signed out"); }

}  // namespace app
