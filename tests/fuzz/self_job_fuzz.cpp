// A job the window starts (Client::SelfJob): the service's answer to the self-jobs request, read
// through the client's request path, and what follows it: with the live socket the window waits
// for the job to come down it; without, a "driver" job first asks for the USB identities and a job
// the service hands back to run here starts here and posts its result (whose answer names the
// reference). The first byte picks the kind and whether the socket is live; the rest are the
// answers in order (client_rig.hpp).
// What must hold: the call ends; a refusal says why and leaves nothing waiting in the window; an
// accepted job is one the window follows; the window's view builds from whatever came.
#include <array>

#include "fuzz/client_rig.hpp"
#include "station/screen/view.hpp"
#include "support/client_peer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  static const std::array<std::string, 4> kinds = {"install", "driver", "logo", "devices"};
  const std::string& kind = kinds[mode & 3];
  const bool live = (mode & 4) != 0;

  fuzz::ClientRun run(fuzz::answersOf(in));
  station::Client& client = *run.client;
  if (live) station::ClientTestPeer::setRoads(client, station::ClientTestPeer::Road::socketOpened);
  station::Json payload = station::Json::object();
  if (kind == "install") payload["serial"] = "E4610A1B2C";
  auto job = client.SelfJob(run.ctx(), kind, &payload);

  bool pending = false, onSocket = false;
  std::int64_t followed = 0;
  {
    station::LiveView& view = station::ClientTestPeer::view(client);
    std::lock_guard lock(view.mu);
    pending = view.pending;
    onSocket = view.pendingOnSocket;
    followed = view.pendingJob;
  }
  if (!job.ok()) {
    fuzz::require(!job.error().text().empty(), "a refused job says why");
    fuzz::require(!pending, "a job that was not started leaves nothing waiting");
  } else if (live) {
    fuzz::require(pending && onSocket && followed == job->ID, "the window follows the job it started");
  }
  (void)client.View();
  client.waitForJobs();
  (void)client.View();
  return 0;
}
