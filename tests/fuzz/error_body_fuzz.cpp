// The error bodies of both services (the station's and the installer's): any status and body give
// a refusal with a text to show, never a crash.
#include "fuzz/fuzz_support.hpp"
#include "installer/service_error.hpp"
#include "station/api_error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const int status = 100 + in.u16() % 500;
  std::string_view body = in.takeAll();

  station::APIError station = station::decodeError(status, body);
  fuzz::require(station.Status == status, "the station's refusal keeps its status");
  fuzz::require(!station.Message.empty(), "the station's refusal has a text");

  base::Error installer = installer::decodeError(status, body);
  fuzz::require(static_cast<bool>(installer), "the installer's refusal is an error");
  fuzz::require(!installer.text().empty(), "the installer's refusal has a text");
  return 0;
}
