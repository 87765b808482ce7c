// The guide's pictures as the station fetches and shows them: Client::fetchPicture (the picture's
// name and path checked, the service's answer read within the picture limit and checked against
// the digest the guide names), then the decoder the window hands the bytes to. Pieces: a word that
// is the picture's name when it is one and its path when it starts with "/", then the bytes the
// service answers with, which the guide names by their digest.
// What must hold: a picture with a bad name or a path off this service is refused before any
// request; a picture taken is exactly the bytes served, within the limit; a refusal and the
// decoder say why.
#include <filesystem>

#include "crypto/digest.hpp"
#include "fuzz/client_rig.hpp"
#include "paint/canvas.hpp"
#include "station/screen/picture_check.hpp"
#include "support/client_peer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::string word(in.piece());
  const std::string bytes(in.takeAll());
  const bool isPath = !word.empty() && word[0] == '/';
  const std::string name = isPath ? "duraxv" : word;
  const std::string path = isPath ? word : "/static/tamsel-devices/duraxv.png";

  fuzz::ClientRun run({fuzz::Answer{200, bytes}});
  const std::string digest = crypto::hex(crypto::sha256(bytes));
  auto got = station::ClientTestPeer::fetchPicture(*run.client, run.ctx(), name, path, digest);
  const auto requests = run.http->requests();
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(station::ClientTestPeer::pictureDir(*run.client)) / (name + ".png"),
                          ec);

  if (!station::pictureNameValid(name)) {
    fuzz::require(!got.ok() && requests.empty(), "a picture with a bad name is refused before any request");
    return 0;
  }
  fuzz::require(name.find_first_of("/\\.") == std::string::npos, "a picture name names no other file");
  if (!station::pictureOnThisServer(path)) {
    fuzz::require(!got.ok() && requests.empty(), "a picture off this service is refused before any request");
    return 0;
  }
  fuzz::require(path[0] == '/' && (path.size() == 1 || path[1] != '/'), "a picture path stays on the host");
  fuzz::require(path.find_first_of(" \r\n") == std::string::npos, "a picture path cannot end the request line");
  fuzz::require(requests.size() == 1 && requests[0].url == std::string(fuzz::ClientRun::kHost) + path,
                "a picture is asked of this service at its path");
  if (!got.ok()) {
    fuzz::require(!got.error().text().empty(), "a refused picture says why");
    return 0;
  }
  fuzz::require(bytes.size() <= station::kPictureLimit, "no picture past the limit is taken");
  fuzz::require(*got == bytes, "the picture taken is the bytes the guide names");
  auto image = paint::imageFromPNG(*got);
  if (!image.ok()) fuzz::require(!image.error().text().empty(), "a refused picture says why");
  return 0;
}
