// URLs: what the station is told to dial and where a redirect sends it. A parsed URL prints as a
// text that parses to the same URL, and a resolved reference is a URL the dialler can use.
#include "fuzz/fuzz_support.hpp"
#include "net/url.hpp"

namespace {

bool same(const net::Url& a, const net::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.target() == b.target() &&
         a.authority() == b.authority();
}

void checkUsable(const net::Url& u) {
  fuzz::require(!u.scheme.empty(), "a URL has a scheme");
  for (unsigned char c : u.target()) fuzz::require(c > 0x20 && c < 0x7f, "a request target is printable ASCII");
  for (unsigned char c : u.authority()) fuzz::require(c > 0x20 && c < 0x7f, "a Host header is printable ASCII");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::string_view first = in.piece();
  std::string_view ref = in.takeAll();

  auto url = net::parseUrl(first);
  if (!url.ok()) {
    fuzz::require(!url.error().text().empty(), "a refused URL says why");
    return 0;
  }
  checkUsable(*url);
  if (url->user.empty()) {  // text() hides a password, so only URLs without one print back whole
    auto again = net::parseUrl(url->text());
    fuzz::require(again.ok(), "a printed URL parses");
    fuzz::require(same(*url, *again), "a printed URL parses to the same URL");
  }
  auto moved = net::resolveUrl(*url, ref);
  if (moved.ok()) checkUsable(*moved);
  return 0;
}
