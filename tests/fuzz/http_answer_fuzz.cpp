// The HTTP client every REST call of the station goes through (net::HttpClient::send, set up as
// the station's transport sets it up), against a service on a loopback port of this process that
// answers with the fuzzer's bytes, whole: status line, header, body (chunked or not), redirects.
// The first byte picks the body cap (the client's 64 KiB, or 16 bytes that bodies reach) and
// whether the request is a POST with a body. The rest is the answer.
// Only loopback is ever dialled: the target's proxy sends every request that is not for the
// service's own port to 127.0.0.1:1, where nothing listens, so a redirect elsewhere fails at once
// (and no name is ever looked up).
// What must hold: the exchange ends, with an answer or an error that says why; an answer's status
// is one a status line carries and its body is within the cap; an answer comes from the service.
#include "base/text.hpp"
#include "fuzz/fuzz_support.hpp"
#include "fuzz/loopback_service.hpp"
#include "net/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const std::size_t cap = (mode & 1) ? 16 : (64u << 10);
  fuzz::LoopbackService& svc = fuzz::LoopbackService::get();
  svc.answerNext(false, false, {}, std::string(in.takeAll()));
  const std::string service = base::cat("127.0.0.1:", svc.port());
  {
    net::HttpOptions o;
    o.timeLimit = std::chrono::seconds(600);  // the station's own
    o.proxy = [service](const net::Url& target) -> base::Result<std::optional<net::Url>> {
      if (target.scheme == "http" && target.hostPort() == service) return std::optional<net::Url>();
      auto nowhere = net::parseUrl("http://127.0.0.1:1");
      fuzz::require(nowhere.ok(), "the dead end parses");
      return std::optional<net::Url>(*nowhere);
    };
    net::HttpClient client(o);
    net::Request req;
    req.url = "http://" + service + "/api/v1/tamsel-station/usb-identities";
    req.headers.add("Authorization", "Bearer 7d1e5a0c3f9b2e8d6a4c1f0e9b8d7c6a");
    if (mode & 2) {
      req.method = "POST";
      req.headers.add("Content-Type", "application/json");
      req.body = R"({"kind":"devices","payload":{}})";
    }
    req.bodyCap = cap;
    auto res = client.send(base::Context::background(), std::move(req));
    if (!res.ok()) {
      fuzz::require(!res.error().text().empty(), "a failed exchange says why");
    } else {
      fuzz::require(res->status >= 0 && res->status <= 999, "a status is what a status line carries");
      fuzz::require(res->body.size() <= cap, "no body is longer than the cap");
      fuzz::require(!res->truncated || res->body.size() == cap, "a cut body holds the cap's worth");
      auto from = net::parseUrl(res->url);
      fuzz::require(from.ok() && from->hostPort() == service, "an answer comes from the service");
    }
  }
  fuzz::require(svc.waitServed(), "the service's side of every connection ends");
  return 0;
}
