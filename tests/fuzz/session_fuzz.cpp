// The live session as the station serves it (Client::serveOnce): each piece is one message the
// service sends on the socket ("welcome", "job", "reported", "revoked", anything), read and acted
// on by the session's own reader, writer and job hand-off (the jobs themselves are refused: no job
// runner is built in), while the guide's fetch finds no service. After the last message the
// socket ends.
// What must hold: the session ends and says why; the hello is the first thing it sends (a socket
// that ends at once may end before it), and every message it sends is a frame the service can
// read; a result answers a job that came; the window's view builds from whatever came.
#include <set>

#include "fuzz/client_rig.hpp"
#include "station/screen/view.hpp"
#include "support/client_peer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::vector<std::string> messages;
  while (!in.empty()) messages.emplace_back(in.piece());
  auto sock = std::make_shared<fuzz::ScriptedSocket>(messages);
  // The session takes no time: reads are answered at once, and no heartbeat falls due.
  fuzz::ClientRun run({}, std::make_shared<fuzz::ScriptedDialer>(sock), fuzz::ClientRun::kHost,
                      fuzz::Time::still);
  run.http->endRunWhenDone(false);
  station::Client& client = *run.client;
  base::Error ended = station::ClientTestPeer::serveOnce(client, run.ctx());
  fuzz::require(static_cast<bool>(ended) && !ended.text().empty(), "a session ends with why");
  client.waitForJobs();
  (void)client.View();

  // The job IDs of the job frames that came (as the session read them).
  std::set<std::int64_t> jobs;
  for (const std::string& m : messages) {
    auto f = station::Frame::decode(m);
    if (f.ok() && f->Type == "job") jobs.insert(f->JobID);
  }
  const auto sent = sock->written();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    auto f = station::Frame::decode(sent[i].text);
    fuzz::require(f.ok(), "what the station sends is a frame the service reads");
    if (i == 0) fuzz::require(f->Type == "hello", "the hello is the first message on a socket");
    if (f->Type == "result") fuzz::require(jobs.count(f->JobID) == 1, "a result answers a job that came");
  }
  return 0;
}
