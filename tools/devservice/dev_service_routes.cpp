// The development service's routes: which handler answers each method and path, and the server
// that takes requests to them, scripted answers first.
#include <sodium.h>

#include "dev_service_impl.hpp"

namespace devservice {

namespace {

constexpr const char* kSocketPath = "/ws/tamsel-station";

}  // namespace

using detail::kApi;
using detail::respondJson;

net::Router Service::Impl::router() {
  net::Router r;
  const std::string api = kApi;
  r.on("POST", api + "/pair/start", [this](net::ServerExchange& ex) { pairStart(ex); });
  r.on("POST", api + "/pair/poll", [this](net::ServerExchange& ex) { pairPoll(ex); });
  r.on("DELETE", api + "/self", [this](net::ServerExchange& ex) {
    authed(ex, [&](std::int64_t station) {
      {
        std::lock_guard lock(mu);
        stations[station].revoked = true;
      }
      save();
      log(base::cat("station ", station, ": signed out on the computer"));
      see("signed-out", station);
      ex.respond(204);
    });
  });
  r.on("POST", api + "/heartbeat", [this](net::ServerExchange& ex) {
    authed(ex, [&](std::int64_t station) {
      Json body = Json::parse(ex.request().body, nullptr, false);
      std::string version = body.is_object() ? str(body, "version") : "";
      log(base::cat("station ", station, ": heartbeat over HTTP (version ", version, ")"));
      see("http-heartbeat", station, {{"version", version}});
      respondJson(ex, 200, Json::object());
    });
  });
  r.on("GET", api + "/usb-identities", [this](net::ServerExchange& ex) {
    authed(ex, [&](std::int64_t station) {
      see("usb-identities", station);
      respondJson(ex, 200,
                  {{"identities", Json::array({{{"vid", 0x0482},
                                                {"pid", 0x0aa4},
                                                {"mi", -1},
                                                {"name", "Kyocera logo mode"},
                                                {"purpose", "logo"},
                                                {"interface_guid", "{8f1c2a64-5d0e-4b7a-9c3e-2f6d1e0b7a51}"}}})}});
    });
  });
  r.on("POST", api + "/self-jobs",
       [this](net::ServerExchange& ex) { authed(ex, [&](std::int64_t station) { selfJob(ex, station); }); });
  r.on("POST", api + "/self-jobs/*",
       [this](net::ServerExchange& ex) { authed(ex, [&](std::int64_t station) { resultPost(ex, station); }); });
  r.on("POST", api + "/install-code", [this](net::ServerExchange& ex) {
    authed(ex, [&](std::int64_t station) {
      std::string code = base::cat(10000000 + randombytes_uniform(90000000));
      rememberInstallCode(code, station);
      log(base::cat("station ", station, ": handed out an install code"));
      see("install-code", station);
      respondJson(ex, 200, {{"code", code}});
    });
  });
  guideRoutes(r);
  logoRoutes(r);
  r.on("GET", api + "/phone-status",
       [this](net::ServerExchange& ex) { authed(ex, [&](std::int64_t station) { phoneStatus(ex, station); }); });
  r.on("GET", kSocketPath, [this](net::ServerExchange& ex) { socketSession(ex); });
  r.on("GET", "/approve", [this](net::ServerExchange& ex) { approvalPage(ex); });
  r.on("POST", "/approve", [this](net::ServerExchange& ex) { approvalPage(ex); });
  installerRoutes(r);
  r.on("*", "/dev*", [this](net::ServerExchange& ex) { admin(ex); });
  return r;
}

base::Error Service::Impl::listen() {
  net::ServerOptions so;
  so.address = opt.address;
  so.port = port ? port : opt.port;
  so.certChainPem = opt.certPem;
  so.keyPem = opt.keyPem;
  so.clock = opt.clock;
  auto started = net::HttpServer::start(so, [this, r = router()](net::ServerExchange& ex) {
    // A scripted answer goes first, also for paths the service does not serve (the guide, say);
    // the approval page and the admin API are never scripted.
    const std::string& path = ex.request().path;
    if (!base::startsWith(path, "/dev") && path != "/approve" && scripted(ex)) return;
    r(ex);
  });
  if (!started.ok()) return started.error();
  server = std::move(*started);
  port = server->port();
  return {};
}

}  // namespace devservice
