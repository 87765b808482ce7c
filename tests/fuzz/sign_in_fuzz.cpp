// The sign-in the service hands over on approval (also what the station keeps on disk) and the
// answer that starts a pairing.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.hpp"
#include "station/credentials.hpp"
#include "station/pair_answer.hpp"

// Reads the whole input twice, independently: first as a saved sign-in, then as the JSON answer
// that starts a pairing. A refusal by the first reader does not stop the second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto creds = station::Credentials::fromJson(text);
  if (creds.ok()) {
    // The comparison is between two encodings, not with the input, whose spacing or key order may
    // differ.
    const std::string kept = creds->toJson();
    auto back = station::Credentials::fromJson(kept);
    fuzz::require(back.ok(), "a kept sign-in reads back");
    fuzz::require(back->toJson() == kept, "a kept sign-in reads back the same");
  } else {
    fuzz::require(!creds.error().text().empty(), "a refused sign-in says why");
  }

  // With exceptions off, bad JSON comes back as a discarded value. Any other value, even a bare
  // number or an array, goes to readPairStart, and an exception from it would end the run.
  station::Json j = station::Json::parse(text, nullptr, false);
  if (!j.is_discarded()) {
    station::PairStart p = station::readPairStart(j);
    constexpr auto kWeek = std::chrono::seconds(7 * 24 * 3600);
    fuzz::require(p.Interval.count() >= 0 && p.Interval <= kWeek, "the poll interval stays in range");
    fuzz::require(p.ExpiresIn.count() >= 0 && p.ExpiresIn <= kWeek, "the code's life stays in range");
  }
  return 0;
}
