#pragma once
// The station's one connection object to the Tamsel Vaze service: REST calls, pairing and the
// sign-in loop, the live WebSocket session, and (with the job life cycle) the jobs it carries.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/queue.hpp"
#include "base/wait.hpp"
#include "station/api_error.hpp"
#include "station/credentials.hpp"
#include "station/frame.hpp"
#include "station/screen/live_view.hpp"
#include "station/records.hpp"
#include "station/transport.hpp"

namespace station {

class Jobs;
struct View;

// Carried by doAs's error when an answer came but could not be decoded (is() holds): unlike an
// answer that never came, trying the same request again cannot help.
inline const base::ErrorId errUnreadableAnswer{"Tamsel Vaze sent an answer that is not JSON"};
inline const base::ErrorId errCodeExpired{"the sign-in code expired before it was approved"};
inline const base::ErrorId errNoSignIn{"no sign-in is under way"};
inline const base::ErrorId errRevoked{"this computer was signed out"};
inline const base::ErrorId errAnotherCopy{"another copy of Tamsel Vaze took over this computer"};
inline const base::ErrorId errDealersOnly{"this step is for Tamsel Vaze dealers"};
inline const base::ErrorId errNoSelfJobs{"this server cannot take jobs from the window"};
inline const base::ErrorId errLogoNeedsLive{
    "putting the logo on needs the live connection to Tamsel Vaze, which is not holding right now \xE2\x80\x94 "
    "try again when it is back"};

struct Config {
  std::string Host;
  std::string Version;
  std::string MachineName;
  std::string MachineID;
  std::string PictureDir;
  std::function<base::Error(const std::string& url)> OpenBrowser;  // may be empty
};

// The window's side. Called from the client's background tasks; implementations must not block.
class UI {
 public:
  virtual ~UI() = default;
  virtual void Activity(const std::string& text) = 0;
  virtual void Online(bool online) = 0;
  virtual void OpenURL(const std::string& url) = 0;
  virtual void ShowSignIn(const std::string& userCode, const std::string& url) = 0;
  virtual void SignedIn(const Credentials& creds) = 0;
};

// Optional: a UI that also implements these is told of more.
class ApprovalObserver {
 public:
  virtual ~ApprovalObserver() = default;
  virtual void Approved() = 0;
};
class SignInObserver {
 public:
  virtual ~SignInObserver() = default;
  virtual void BrowserFailed() = 0;
  virtual void SignedOut() = 0;
};

// The decoding step of every REST answer, pure (the fuzz targets enter here): the body through
// base::readJson with `limit`; a failure carries errUnreadableAnswer.
base::Result<Json> decodeAnswer(std::string_view body, std::size_t limit);
// The job record the service answers a self job with: a JSON object whose known keys have their
// types, or "Tamsel Vaze sent a job record this program cannot read: ...".
base::Result<JobOut> decodeJobRecord(const Json& answer);
// The list in the USB-identities answer (an empty list when there is none), or "Tamsel Vaze sent
// USB identities this program cannot read".
base::Result<Json> readIdentities(const Json& answer);

// The WebSocket URL for `path` on the service at `host`: http → ws, https → wss.
base::Result<std::string> SocketURL(const std::string& host, const std::string& path);

// What the client runs on: the clock (null: the system clock) and the network (required; the real
// one comes from realHttpTransport() and realSocketDialer() in station/net_transport.hpp).
struct ClientDeps {
  base::Clock* clock = nullptr;
  std::shared_ptr<HttpTransport> http;
  std::shared_ptr<SocketDialer> dialer;
};

class Client {
 public:
  // NewClient: trailing slashes come off the host. `jobs` (may be null) gets this client as its
  // service client and event sink, until the client is destroyed. Destroy the client only after
  // its sign-in loop (Run) has returned.
  Client(Store& store, UI& ui, Jobs* jobs, Config cfg, ClientDeps deps);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] const Config& config() const { return cfg_; }

  // Pairing and the sign-in loop.
  base::Error OpenSignIn();
  base::Error SignOut(const base::Ctx& ctx);
  // The same sign-out with the sign-in saved in the store, without a session (removing the
  // program). The token is sent only when the sign-in belongs to this client's host; the saved
  // sign-in is forgotten either way.
  base::Error SignOutSaved(const base::Ctx& ctx);
  base::Error Run(const base::Ctx& ctx);

  // The live session's socket at `path`, for a job that speaks with the service itself (the logo).
  base::Result<std::unique_ptr<SocketConn>> dial(const base::Ctx& ctx, const std::string& path);

  // The jobs the window starts, and the service calls the job handlers make.
  base::Result<JobOut> SelfJob(const base::Ctx& ctx, const std::string& kind, const Json* payload);
  base::Result<JobOut> TryAgain(const base::Ctx& ctx);
  base::Error LookAgain(const base::Ctx& ctx);
  base::Result<std::string> installCode(const base::Ctx& ctx);
  base::Result<Json> identities(const base::Ctx& ctx);
  // Waits until every job task this client started has ended (shutdown and tests). The
  // destructor ends the jobs that run without a session and waits too.
  void waitForJobs();
  // Ends the jobs that run without a session (those with one end with it); returns at once.
  // Shutdown calls it so that no job outlives the program's closing.
  void endJobs();

  // Runs the phone watch of the job runner with setReadings as its sink, until ctx ends; returns
  // at once, successfully, without a job runner. Start-up calls it again 5 s after it returns.
  base::Error Watch(const base::Ctx& ctx);

  // The live view as the window paints it: a consistent copy with the screen state decided and
  // its copy filled in. Called by the window thread for every paint; takes the client lock, then
  // (not nested) the live view's lock; never waits on the network.
  station::View View();
  // The change signal: raised after every change of the live view; bursts coalesce.
  base::Signal& Changes() { return view_.changes(); }

  // PNG bytes of a model's picture, and of one walkthrough picture (position counts from 1),
  // from the cache or the service, checked against the guide's digest. Blocking; run them on a
  // task of their own.
  base::Result<std::string> Picture(const base::Ctx& ctx, const GuideModel& model);
  base::Result<std::string> GuidePicture(const base::Ctx& ctx, const std::string& model, int position,
                                         const station::GuidePicture& picture);

 private:
  // Tests reach what follows through this seam (tests/support/client_peer.hpp) only.
  friend class ClientTestPeer;

  [[nodiscard]] LiveView& view() { return view_; }
  void notify() { view_.notify(); }

  // The live socket's durations, kept in session.cpp: our heartbeat, and how long the service may
  // take to send its first frame after the handshake and each later one.
  struct SocketTimes {
    base::Duration beat, firstFrameLimit, laterFrameLimit;
  };
  static SocketTimes socketTimes();

  // REST. `in`/`out` may be null. A status outside 2xx fails with an APIError payload. The answer
  // is decoded through base::readJson: one longer than `answerLimit` bytes or nested too deeply
  // fails like one that is not JSON. The default fits every answer but the guide's with room.
  static constexpr std::size_t kAnswerLimit = 64u << 10;  // 64 KiB
  base::Error doRequest(const base::Ctx& ctx, const std::string& method, const std::string& path, bool auth,
                        const Json* in, Json* out, std::size_t answerLimit = kAnswerLimit);
  base::Error doAs(const base::Ctx& ctx, bool auth, const std::string& token, const std::string& method,
                   const std::string& path, const Json* in, Json* out, std::size_t answerLimit = kAnswerLimit);
  [[nodiscard]] std::string token();

  // Pairing and the sign-in loop.
  base::Result<Credentials> SignIn(const base::Ctx& ctx);
  // SignIn, also telling the sign-in loop how many sign-outs had happened when the new sign-in was
  // published (under the same lock), so that a sign-out right after the approval ends it.
  base::Result<Credentials> pair(const base::Ctx& ctx, std::uint64_t& signOutsAtApproval);
  bool tokenRefused(const base::Ctx& ctx);
  bool personSignedIn();

  // The live session.
  base::Error connectLoop(const base::Ctx& session);
  base::Error serveOnce(const base::Ctx& ctx);
  base::Error heartbeat(const base::Ctx& ctx);
  enum class Road { socketOpened, socketFlowing, socketClosed, socketMissed, httpAnswered, httpNotAnswered, roadsDown };
  void setRoads(Road change);
  bool socketLive();
  bool socketMissing();
  void httpRoad(const base::Ctx& run, const std::function<void()>& revoked);
  void writer(SocketConn& conn, const base::Ctx& sock, const base::Cancel& cancelSock, base::Queue<Frame>& outgoing,
              std::uint64_t turn);
  void abandonPendingLocked();
  void handleJobFrame(const Frame& f, const base::Ctx& run, std::uint64_t turn);
  // The result queue; results go in only through the sign-in they belong to (queueResultOf).
  [[nodiscard]] base::Queue<Frame>& results() { return results_; }
  // Results belong to the sign-in whose socket brought their job: one that ends (sign-out,
  // revocation) starts a new turn and empties the queue, and a result of an earlier turn that
  // arrives later (a job still finishing, a send that failed) is dropped instead of going out on
  // the next sign-in's socket. The one way onto the queue: puts a frame there, dropping the oldest
  // while it is full (putBack: at the front, for a send that failed).
  void queueResultOf(std::uint64_t turn, Frame f, bool putBack = false);
  void endResultsTurn();
  // A result is done with only when the service has answered "reported" for it: a write that
  // succeeded may still have gone into a connection the service had already dropped. The writer
  // notes each result it sent; "reported" forgets it; when the socket ends, what is still
  // unanswered goes back to the front of the queue, in the order sent, for the next socket (the
  // service answers a result it already holds with the same reference).
  void sentResultOf(std::uint64_t turn, Frame f);
  void reportedResult(std::int64_t jobID);  // also: the write failed, the frame goes back itself
  void requeueUnreported(std::uint64_t turn);

  // The job life cycle.
  enum class Clash { run, skip, refuse };
  // Whether a job from the socket may run; a refusal's Result is stored in `refusal`.
  Clash localClash(const Frame& job, Result& refusal);
  Result runJob(const base::Ctx& ctx, const Frame& job);
  void jobStarted(const Frame& job);
  // The job runner's event sink.
  void jobEvent(std::int64_t id, const JobEvent& e);
  std::string followedStep(std::int64_t id);
  Result jobFinished(const Frame& job, Result r);
  void reported(std::int64_t id, const std::string& reference);
  base::Result<Json> localPayload(const base::Ctx& ctx, const std::string& kind, const Json& payload);
  void startLocal(const JobOut& out, const Json& payload, const std::string& tok);
  base::Ctx jobContext();
  void postResult(const base::Ctx& ctx, std::int64_t id, const std::string& kind, const Result& r,
                  const std::string& tok);
  // Starts a job task on a thread of its own, counted for waitForJobs. False, with the task not
  // run, when no thread could be started.
  [[nodiscard]] bool spawnJob(std::function<void()> task);

  // The phone watch and its readings.
  // The watch's sink: keeps the reading, notes it in the trail, feeds the cable watch and raises
  // the change signal. Called on the watch's threads; takes the live view's lock.
  void setReadings(const Readings& r);
  // Re-arms the cable timer for when the cable watch's outcome can next change (plus 50 ms).
  // Caller holds view().mu.
  void armCableLocked();
  // A copy of the last reading with the cable watch applied as of now: what the window's view
  // is built on.
  Readings currentReadings();

  // The followed job started or showed progress: stamps Moved and re-arms the stall timer.
  // Caller holds view().mu.
  void movedLocked();
  // Arms the phone-left timer while the finished job's phone is away, disarms it otherwise.
  // Caller holds view().mu.
  void armPhoneLeftLocked();
  // Sets PhoneLeft once the phone-left timer's time has passed with the phone still away.
  void settlePhoneLeftLocked();
  // Starts a phone-status question for each serial of `r` whose answer is missing or too old.
  // Caller holds view().mu.
  void askSealedLocked(const Readings& r);
  // Starts one question unless one for that serial is in flight. Caller holds view().mu.
  void startAskLocked(const std::string& serial);
  // One phone-status question and its answer (10 s limit); runs on a task of its own.
  void askSealed(const std::string& serial, const std::string& model, const askVia& source);
  // A recheck timer's function: asks again about the serials still seen.
  void recheckSealed();
  void armRecheck(const std::string& serial, base::Duration delay);

  // The guide and its pictures.
  // Fetches the service's guide into the live view; run once per live socket on a task of its
  // own, which the socket waits for. A 404 turns the fetches off for this client's life.
  void refreshGuide(const base::Ctx& ctx);
  // The picture cache folder.
  [[nodiscard]] std::string pictureDir() const;
  base::Result<std::string> fetchPicture(const base::Ctx& ctx, const std::string& name, const std::string& path,
                                         const std::string& digest);

  Config cfg_;
  base::Clock& clock_;
  std::shared_ptr<HttpTransport> http_;
  std::shared_ptr<SocketDialer> dialer_;
  Store& store_;
  UI& ui_;
  Jobs* jobs_;

  std::mutex mu_;
  std::optional<Credentials> creds_;
  std::string pendingURL_;
  bool declined_ = false;
  base::Cancel cancelSession_;
  bool signedOutHere_ = false;
  base::Ctx session_;

  std::map<std::int64_t, bool> localJobs_;
  int localRunning_ = 0;

  // Starts a detached thread; throws std::system_error when none can be had. A seam for tests.
  std::function<void(std::function<void()>)> startThread_ = [](std::function<void()> fn) {
    std::thread(std::move(fn)).detach();
  };
  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  int tasks_ = 0;
  // Ends when the client is destroyed: the context of local jobs run without a session.
  base::Ctx life_;
  base::Cancel endLife_;

  base::Queue<Frame> results_{64};
  std::mutex turnMu_;  // after mu_ when both are held
  std::deque<Frame> unreported_;  // under turnMu_: results sent on this socket and not yet answered
  std::uint64_t turn_ = 0;
  std::uint64_t sessionTurn_ = 0;  // under mu_: the turn of the running session's results
  std::uint64_t signOuts_ = 0;     // under mu_
  base::Signal wakeHTTP_;
  // The connect loop's thread only: the last reason a socket failed, logged once.
  std::string socketReason_;
  LiveView view_;
};

}  // namespace station
