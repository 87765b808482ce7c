#pragma once
// The one seam through which tests reach a Client's private side: states its public road takes
// long to build, and the steps that road is made of. Each forwarder keeps the member's name.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "station/client.hpp"

namespace station {

class ClientTestPeer {
 public:
  using Road = Client::Road;
  using Clash = Client::Clash;

  // The sign-in the loop would hold after loading or pairing.
  static void signIn(Client& client, Credentials creds) {
    std::lock_guard lock(client.mu_);
    client.creds_ = std::move(creds);
  }
  // Every later job thread fails to start, as when the system has no room for another thread.
  static void failThreadStarts(Client& client) {
    client.startThread_ = [](std::function<void()>) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    };
  }
  // Every later job thread is handed to `held` instead of started: the test runs it when it likes.
  static void holdThreadStarts(Client& client, std::vector<std::function<void()>>& held) {
    client.startThread_ = [&held](std::function<void()> fn) { held.push_back(std::move(fn)); };
  }
  static bool spawnJob(Client& c, std::function<void()> task) { return c.spawnJob(std::move(task)); }
  // Puts a result on the queue as a job of the current session would: it is dropped once that
  // sign-in has ended.
  static void queueResult(Client& client, Frame f) {
    std::uint64_t turn;
    {
      std::lock_guard lock(client.mu_);
      turn = client.sessionTurn_;
    }
    client.queueResultOf(turn, std::move(f));
  }

  static LiveView& view(Client& c) { return c.view(); }
  static base::Queue<Frame>& results(Client& c) { return c.results(); }
  static std::string token(Client& c) { return c.token(); }

  // REST.
  static base::Error doRequest(Client& c, const base::Ctx& ctx, const std::string& method, const std::string& path,
                               bool auth, const Json* in, Json* out, std::size_t answerLimit = Client::kAnswerLimit) {
    return c.doRequest(ctx, method, path, auth, in, out, answerLimit);
  }
  static base::Error doAs(Client& c, const base::Ctx& ctx, bool auth, const std::string& tok, const std::string& method,
                          const std::string& path, const Json* in, Json* out,
                          std::size_t answerLimit = Client::kAnswerLimit) {
    return c.doAs(ctx, auth, tok, method, path, in, out, answerLimit);
  }

  // Pairing (the sign-in loop's step, not signIn above) and the live session.
  static base::Result<Credentials> SignIn(Client& c, const base::Ctx& ctx) { return c.SignIn(ctx); }
  static bool personSignedIn(Client& c) { return c.personSignedIn(); }
  static base::Error serveOnce(Client& c, const base::Ctx& ctx) { return c.serveOnce(ctx); }
  static void setRoads(Client& c, Road change) { c.setRoads(change); }
  static Client::SocketTimes socketTimes() { return Client::socketTimes(); }
  static bool socketLive(Client& c) { return c.socketLive(); }
  static bool socketMissing(Client& c) { return c.socketMissing(); }

  // The job life cycle.
  static Clash localClash(Client& c, const Frame& job, Result& refusal) { return c.localClash(job, refusal); }
  static Result runJob(Client& c, const base::Ctx& ctx, const Frame& job) { return c.runJob(ctx, job); }
  static void jobStarted(Client& c, const Frame& job) { c.jobStarted(job); }
  static void jobEvent(Client& c, std::int64_t id, const JobEvent& e) { c.jobEvent(id, e); }
  static std::string followedStep(Client& c, std::int64_t id) { return c.followedStep(id); }
  static Result jobFinished(Client& c, const Frame& job, Result r) { return c.jobFinished(job, std::move(r)); }
  static void reported(Client& c, std::int64_t id, const std::string& reference) { c.reported(id, reference); }
  static void postResult(Client& c, const base::Ctx& ctx, std::int64_t id, const std::string& kind, const Result& r,
                         const std::string& tok) {
    c.postResult(ctx, id, kind, r, tok);
  }

  // The phone watch's readings and the phone-status question.
  static void setReadings(Client& c, const Readings& r) { c.setReadings(r); }
  static Readings currentReadings(Client& c) { return c.currentReadings(); }
  static void askSealed(Client& c, const std::string& serial, const std::string& model, const askVia& source) {
    c.askSealed(serial, model, source);
  }

  // The guide and its pictures.
  static void refreshGuide(Client& c, const base::Ctx& ctx) { c.refreshGuide(ctx); }
  static std::string pictureDir(const Client& c) { return c.pictureDir(); }
  static base::Result<std::string> fetchPicture(Client& c, const base::Ctx& ctx, const std::string& name,
                                                const std::string& path, const std::string& digest) {
    return c.fetchPicture(ctx, name, path, digest);
  }
};

}  // namespace station
