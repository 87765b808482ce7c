// The development service's guide: the station's own built-in guide (with the build's help
// addresses in place) handed out as the service's, and the pictures it names (built into the
// service from assets/pictures). Tests that want another guide script the guide's path.
#include "base/embedded.hpp"
#include "base/text.hpp"
#include "dev_service_impl.hpp"
#include "station/screen/guide.hpp"

// Built in by cmake/Embed.cmake: the model pictures and the DuraXV walkthrough.
const base::EmbeddedTree& devicePictureFiles();
const base::EmbeddedTree& walkPictureFiles();

namespace devservice {

void Service::Impl::guideRoutes(net::Router& r) {
  r.on("GET", std::string(detail::kApi) + "/guide", [this](net::ServerExchange& ex) {
    authed(ex, [&](std::int64_t station) {
      see("guide", station);
      ex.respond(200, station::withBuildWords(station::builtinGuideJson()), "application/json");
    });
  });
  // Pictures are public, as on the service: the station fetches them without its token.
  r.on("GET", "/static/*", [this](net::ServerExchange& ex) {
    const std::string& path = ex.request().path;
    see("picture", 0, path);
    std::string_view name = std::string_view(path).substr(1);
    for (const base::EmbeddedTree* tree : {&devicePictureFiles(), &walkPictureFiles()}) {
      if (auto bytes = tree->read(name); bytes.ok()) {
        ex.respond(200, std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), "image/png");
        return;
      }
    }
    log("no picture at " + path);
    ex.respond(404, "no picture here\n");
  });
}

}  // namespace devservice
