// The live session's frames, read as the session reads each message (Frame::decode): any text
// decodes to a frame or an error, and a decoded frame encodes to a text that decodes to the same
// frame: from the first encoding on (which settles how numbers and escapes are written) the text
// stays the same. (The service's record of a window job is read by the self_job target, through
// the request that brings it.)
#include "fuzz/fuzz_support.hpp"
#include "station/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto frame = station::Frame::decode(text);
  if (frame.ok()) {
    const std::string once = frame->encode();
    auto again = station::Frame::decode(once);
    fuzz::require(again.ok(), "an encoded frame decodes");
    const std::string twice = again->encode();
    auto third = station::Frame::decode(twice);
    fuzz::require(third.ok() && third->encode() == twice, "a sent frame reads back the same");
    fuzz::require(again->Type == frame->Type && again->JobID == frame->JobID && again->Kind == frame->Kind &&
                      again->Staff == frame->Staff && again->Reference == frame->Reference,
                  "a frame survives encoding");
  } else {
    fuzz::require(!frame.error().text().empty(), "a refused frame says why");
  }
  return 0;
}
