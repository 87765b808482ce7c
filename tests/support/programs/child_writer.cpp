// child_writer write|read: the station's saved sign-in and picture cache, through the station's own
// code and folders (LOCALAPPDATA names the data folder, as it does for the station).
//
// write: over and over, saves sign-in A, fetches the guide picture afresh into the cache, saves
// sign-in B, fetches it again; announces itself (CHILD_READY_PATH) after the first round. A test
// kills it at random moments.
// read: what the next start finds, one line each: "signin A", "signin B", "signin none" or
// "signin error TEXT"; "picture whole", "picture absent" or "picture other".
//
// CHILD_HOST is the service, CHILD_PICTURE_PATH and CHILD_PICTURE_SHA256 name the picture,
// CHILD_TOKEN_A and CHILD_TOKEN_B the two sign-ins' tokens.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "crypto/digest.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/local.hpp"
#include "station/net_transport.hpp"
#include "station/silent_ui.hpp"
#include "child.hpp"
#include "../client_peer.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

station::Credentials signIn(const std::string& token, std::int64_t id) {
  return {token, id, id == 1 ? "Station A" : "Station B", "Dev Dealer Shop", 4711, env("CHILD_HOST"), false};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  std::unique_ptr<station::Store> store = station::NewTokenStore();
  station::SilentUI ui;
  station::Config cfg{env("CHILD_HOST"), "0.6.0", "shop-pc", "machine-1", "", {}};
  station::Client client(*store, ui, nullptr, cfg, station::ClientDeps{nullptr, station::realHttpTransport(), nullptr});
  const std::string path = env("CHILD_PICTURE_PATH");
  const std::string digest = env("CHILD_PICTURE_SHA256");
  const std::filesystem::path picture = station::DefaultPictureDir() / "kill.png";
  base::Ctx ctx = base::Context::background();

  if (mode == "read") {
    auto saved = store->Load();
    if (!saved.ok()) {
      std::printf("signin error %s\n", saved.error().text().c_str());
    } else if (!saved->has_value()) {
      std::printf("signin none\n");
    } else {
      const std::string& token = (*saved)->Token;
      std::printf("signin %s\n", token == env("CHILD_TOKEN_A") ? "A" : token == env("CHILD_TOKEN_B") ? "B" : "other");
    }
    auto bytes = base::readFile(picture);
    std::printf("picture %s\n", !bytes.ok() ? "absent" : crypto::hex(crypto::sha256(*bytes)) == digest ? "whole" : "other");
    return 0;
  }
  if (mode != "write") return 2;
  for (long round = 0;; ++round) {
    for (int side = 0; side < 2; ++side) {
      if (base::Error err = store->Save(signIn(env(side ? "CHILD_TOKEN_B" : "CHILD_TOKEN_A"), side + 1))) {
        std::fprintf(stderr, "save: %s\n", err.text().c_str());
        return 3;
      }
      std::error_code ec;
      std::filesystem::remove(picture, ec);
      auto got = station::ClientTestPeer::fetchPicture(client, ctx, "kill", path, digest);
      if (!got.ok()) {
        std::fprintf(stderr, "picture: %s\n", got.error().text().c_str());
        return 4;
      }
    }
    if (round == 0) child::announceReady();
  }
}
