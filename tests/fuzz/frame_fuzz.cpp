// The live session's frames, and the job records inside them: any text decodes to a frame or an
// error, and a decoded frame encodes to a text that decodes to the same frame: from the first
// encoding on (which settles how numbers and escapes are written) the text stays the same.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.hpp"
#include "station/frame.hpp"
#include "station/records.hpp"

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

  // A result sent back and the service's record of a window job, read from the same JSON.
  station::Json j = station::Json::parse(text, nullptr, false);
  if (j.is_discarded()) return 0;
  if (j.is_object()) {
    auto send = [](const station::Result& r) {
      return r.toJson().dump(-1, ' ', false, station::Json::error_handler_t::replace);
    };
    auto receive = [](const std::string& text) { return station::Result::fromJson(station::Json::parse(text)); };
    const std::string once = send(station::Result::fromJson(j));
    const std::string twice = send(receive(once));
    fuzz::require(send(receive(twice)) == twice, "a sent result reads back the same");
  }
  try {
    station::JobOut out = station::JobOut::fromJson(j);
    (void)station::jobTitle(out.Kind);
  } catch (const station::Json::exception&) {
    // The documented refusal of a record with a wrong type.
  }
  return 0;
}
