#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "station/client.hpp"
#include "station/pair_answer.hpp"

namespace station {

namespace {
constexpr const char* kPairStart = "/api/v1/tamsel-station/pair/start";
constexpr const char* kPairPoll = "/api/v1/tamsel-station/pair/poll";
constexpr const char* kSelf = "/api/v1/tamsel-station/self";
constexpr const char* kIdentities = "/api/v1/tamsel-station/usb-identities";
// The account's and the station's names are shown in the window's banner, on one line.
constexpr std::size_t kNameMost = 200;
}  // namespace

base::Result<Credentials> Client::SignIn(const base::Ctx& ctx) {
  std::uint64_t signOuts;
  return pair(ctx, signOuts);
}

base::Result<Credentials> Client::pair(const base::Ctx& ctx, std::uint64_t& signOutsAtApproval) {
  Json start = {{"mode", "person"}, {"name", cfg_.MachineName}, {"machine_id", cfg_.MachineID}, {"version", cfg_.Version}};
  Json started;
  if (base::Error err = doRequest(ctx, "POST", kPairStart, false, &start, &started)) return err;
  auto read = decodePairStart(started);
  if (!read.ok()) return base::Error::wrap("Tamsel Vaze sent a sign-in code this program cannot read", read.error());
  const PairStart begun = std::move(*read);
  const std::string& userCode = begun.UserCode;
  const std::string& deviceCode = begun.DeviceCode;
  const std::string& page = begun.Page;
  bool wasDeclined;
  {
    std::lock_guard lock(mu_);
    pendingURL_ = page;
    wasDeclined = declined_;
    declined_ = true;
  }
  ui_.ShowSignIn(userCode, page);
  if (!wasDeclined) (void)OpenSignIn();

  // No wait the service sets outlasts its own code: a poll after the expiry could only be refused.
  auto bounded = [&](base::Duration d) { return std::min<base::Duration>(d, begun.ExpiresIn); };
  base::Duration interval = begun.Interval;
  if (interval < std::chrono::seconds(1)) interval = std::chrono::seconds(5);
  interval = bounded(interval);
  const base::TimePoint deadline = clock_.now() + begun.ExpiresIn;
  while (clock_.now() < deadline) {
    if (base::Error err = base::sleep(ctx, clock_, interval)) return err;
    Json poll = {{"device_code", deviceCode}};
    Json answer;
    base::Error err = doRequest(ctx, "POST", kPairPoll, false, &poll, &answer);
    if (!err) {
      auto creds = Credentials::fromValue(answer);
      if (!creds.ok()) return base::Error::wrap("Tamsel Vaze sent a sign-in this program cannot read", creds.error());
      if (creds->Token.empty()) return base::Error("Tamsel Vaze approved this computer but sent no token");
      creds->Host = cfg_.Host;
      creds->AccountName = base::cutText(creds->AccountName, kNameMost);
      creds->StationName = base::cutText(creds->StationName, kNameMost);
      creds->Person = creds->DealerNumber == 0;
      if (base::Error saveErr = store_.Save(*creds))
        return base::Error::wrap("could not keep the sign-in on this computer", saveErr);
      {
        std::lock_guard lock(mu_);
        creds_ = *creds;
        pendingURL_.clear();
        signOutsAtApproval = signOuts_;
      }
      if (auto* observer = dynamic_cast<ApprovalObserver*>(&ui_)) observer->Approved();
      return *creds;
    }
    if (const APIError* api = asAPIError(err)) {
      if (api->Message == "authorization_pending") continue;
      if (api->Status == 429 || api->Message == "slow_down") {
        interval = bounded(interval + std::chrono::seconds(5));
        continue;
      }
      if (api->Message == "expired_token") break;
      return err;
    }
    if (ctx->done()) return ctx->err();
    // An answer that came and cannot be read would come again: the sign-in fails with it.
    if (err.is(errUnreadableAnswer)) return base::Error::wrap("Tamsel Vaze sent a sign-in this program cannot read", err);
    // No answer from the service: keep polling until the code runs out.
  }
  return base::Error(errCodeExpired);
}

base::Error Client::OpenSignIn() {
  std::string page;
  {
    std::lock_guard lock(mu_);
    // Copied so that mu_ is not held while the browser starts.
    page = pendingURL_;
  }
  if (page.empty()) return base::Error(errNoSignIn);
  base::Error err;
  if (cfg_.OpenBrowser) {
    err = cfg_.OpenBrowser(page);
  } else {
    ui_.OpenURL(page);
  }
  if (!err) return err;
  if (auto* observer = dynamic_cast<SignInObserver*>(&ui_)) observer->BrowserFailed();
  return base::Error::wrap("could not open the web browser", err);
}

// Signs out locally first and tells the service last, so a dead network cannot keep this computer
// signed in. Errors are held back until every step has run, and a failure to clear the store is
// reported ahead of the service's.
base::Error Client::SignOut(const base::Ctx& ctx) {
  std::string tok;
  base::Cancel cancel;
  {
    std::lock_guard lock(mu_);
    if (creds_) tok = creds_->Token;
    creds_.reset();
    declined_ = true;
    cancel = cancelSession_;
    // Set only while a session runs, because Run reads and resets it when connectLoop returns. Set
    // without one, it would be blamed for the end of the next session.
    if (cancel) signedOutHere_ = true;
    ++signOuts_;
  }
  base::Error clearErr = store_.Clear();
  endResultsTurn();
  if (cancel) cancel();
  setRoads(Road::roadsDown);
  if (auto* observer = dynamic_cast<SignInObserver*>(&ui_)) observer->SignedOut();
  base::Error deleteErr;
  if (!tok.empty()) {
    auto [limited, release] = base::Context::withTimeout(ctx, clock_, std::chrono::seconds(10));
    deleteErr = doAs(limited, true, tok, "DELETE", kSelf, nullptr, nullptr);
    release();
    // A 401 means the service no longer accepts this token, which is what the DELETE was for.
    if (const APIError* api = asAPIError(deleteErr); api && api->Status == 401) deleteErr = base::Error();
  }
  if (clearErr) return base::Error::wrap("could not delete the saved sign-in", clearErr);
  return deleteErr;
}

// Puts the stored credentials into creds_ first, so that SignOut has a token to delete at the
// service. Credentials for another host are not loaded, but SignOut still clears the store.
base::Error Client::SignOutSaved(const base::Ctx& ctx) {
  auto saved = store_.Load();
  if (saved.ok() && *saved && (*saved)->Host == cfg_.Host) {
    std::lock_guard lock(mu_);
    creds_ = **saved;
  }
  return SignOut(ctx);
}

base::Error Client::Run(const base::Ctx& ctx) {
  base::Duration backoff = std::chrono::seconds(30);
  while (!ctx->done()) {
    std::optional<Credentials> saved;
    // A sign-out between reading the saved sign-in and starting its session must not be undone
    // by the session starting anyway.
    std::uint64_t signOutsSeen;
    {
      std::lock_guard lock(mu_);
      signOutsSeen = signOuts_;
    }
    auto loaded = store_.Load();
    if (!loaded.ok()) {
      ui_.Activity("Could not read this computer's sign-in: " + loaded.error().text());
    } else {
      saved = *loaded;
    }
    if (saved && saved->Host != cfg_.Host) saved.reset();
    // A sign-in whose token could not be sent would fail every start after it: pair again instead.
    if (saved && !tokenSendable(saved->Token)) saved.reset();
    if (!saved) {
      auto signedIn = pair(ctx, signOutsSeen);
      if (!signedIn.ok()) {
        if (ctx->done()) return ctx->err();
        const std::string failed =
            base::cat(signedIn.error().text(), " \xE2\x80\x94 trying again in ", base::durationText(backoff), ".");
        base::logLine("sign-in: " + failed);
        ui_.Activity(failed);
        if (base::Error err = base::sleep(ctx, clock_, backoff)) return err;
        if (backoff < std::chrono::minutes(5)) backoff *= 2;
        continue;
      }
      backoff = std::chrono::seconds(30);
      saved = *signedIn;
      // signOutsSeen now counts from the moment the new sign-in was published: a sign-out during
      // pairing does not undo it, and one after it (even before this loop looks) ends it.
    }
    auto [session, cancel] = base::Context::withCancel(ctx);
    bool stale;
    {
      std::lock_guard lock(mu_);
      stale = signOuts_ != signOutsSeen;
      if (!stale) {
        creds_ = *saved;
        cancelSession_ = cancel;
        session_ = session;
        std::lock_guard turnLock(turnMu_);
        sessionTurn_ = turn_;
      }
    }
    if (stale) {
      cancel();
      continue;  // the next turn finds no saved sign-in and pairs again
    }
    ui_.SignedIn(*saved);

    base::Error ended = connectLoop(session);
    cancel();
    bool signedOut;
    {
      std::lock_guard lock(mu_);
      cancelSession_ = base::Cancel();
      session_.reset();
      signedOut = signedOutHere_;
      signedOutHere_ = false;
    }
    if (signedOut && !ctx->done()) continue;
    if (ended.is(errRevoked)) {
      (void)store_.Clear();
      endResultsTurn();
      {
        std::lock_guard lock(mu_);
        creds_.reset();
      }
      setRoads(Road::roadsDown);
      ui_.Activity("This computer was removed in the Tamsel portal. Sign in again to use it.");
      continue;
    }
    if (ended.is(errAnotherCopy)) {
      setRoads(Road::roadsDown);
      ui_.Activity(ended.text() + ".");
      return ended;
    }
    return ended;
  }
  return ctx->err();
}

// Tries the token on a plain GET. Only a 401 counts as refused, so an outage or a server error is
// not taken for a removal.
bool Client::tokenRefused(const base::Ctx& ctx) {
  base::Error err = doRequest(ctx, "GET", kIdentities, true, nullptr, nullptr);
  const APIError* api = asAPIError(err);
  return api && api->Status == 401;
}

bool Client::personSignedIn() {
  std::lock_guard lock(mu_);
  return creds_ && creds_->IsPerson();
}

}  // namespace station
