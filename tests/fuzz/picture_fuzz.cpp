// The guide's pictures: the checks on a picture's name, path and bytes, then the decoder that
// turns the checked bytes into an image.
#include "crypto/digest.hpp"
#include "fuzz/fuzz_support.hpp"
#include "paint/canvas.hpp"
#include "station/picture_check.hpp"

// Splits the input at the first separator into a name and the bytes after it, and puts the name
// through three separate checks: as a picture name, as a path and as a digest. The bytes go to the
// decoder even when the digest or length check refuses them, so the decoder has to cope with any
// input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string_view name = in.piece();
  std::string_view bytes = in.takeAll();

  if (station::pictureNameValid(name)) {
    fuzz::require(name.find_first_of("/\\.") == std::string_view::npos, "a picture name names no other file");
  }
  // "/" alone may pass, but "//host/x" may not, since a second slash would make the next part a
  // host.
  if (station::pictureOnThisServer(name)) {
    fuzz::require(name[0] == '/' && (name.size() == 1 || name[1] != '/'), "a picture path stays on the host");
    fuzz::require(name.find_first_of(" \r\n") == std::string_view::npos, "a picture path cannot end the request line");
  }
  const std::string digest = crypto::hex(crypto::sha256(bytes));
  // The check gives an error or nothing, so this holds in both directions: with the right digest,
  // length is the sole ground for refusal.
  fuzz::require(!station::checkPictureBytes(bytes, digest) == (bytes.size() <= station::kPictureLimit),
                "the bytes the guide names pass unless too long");
  fuzz::require(static_cast<bool>(station::checkPictureBytes(bytes, name)) || name.size() == 64,
                "another digest refuses the bytes");

  auto image = paint::imageFromPNG(bytes);
  if (!image.ok()) fuzz::require(!image.error().text().empty(), "a refused picture says why");
  return 0;
}
