#pragma once
// A client as the view and live-view tests drive it: a manual clock, a fake service with no
// socket, a token store in a folder of its own that goes with the rig, and, when asked for, a job
// runner of its own.
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.hpp"
#include "station/client.hpp"
#include "station/credentials.hpp"
#include "station/jobs.hpp"
#include "support/fake_service.hpp"
#include "support/paths.hpp"
#include "support/quiet_ui.hpp"

namespace testing_support {

struct ClientRig {
  // `folder` tags the token store's folder. With `setUpJobs` the client gets a runner on the
  // rig's clock with no adb and no platform, made from what it sets.
  explicit ClientRig(std::string_view folder, const std::function<void(station::JobsDeps&)>& setUpJobs = nullptr)
      : dir(tempDir(folder)), store(station::newTokenStoreAt(dir / "station.token")) {
    if (setUpJobs) {
      station::JobsDeps deps{.clock = &clock};
      setUpJobs(deps);
      jobs = std::make_unique<station::Jobs>(std::move(deps));
    }
    client = std::make_unique<station::Client>(*store, ui, jobs.get(),
                                               station::Config{"http://svc.test", "0.6.0", "pc", "id", "", {}},
                                               station::ClientDeps{&clock, http, std::make_shared<FakeDialer>(clock)});
  }
  ~ClientRig() {
    client.reset();
    std::filesystem::remove_all(dir);
  }
  ClientRig(const ClientRig&) = delete;
  ClientRig& operator=(const ClientRig&) = delete;

  base::ManualClock clock;
  std::filesystem::path dir;
  std::unique_ptr<station::Store> store;
  QuietUI ui;
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::unique_ptr<station::Jobs> jobs;  // none unless asked for
  std::unique_ptr<station::Client> client;
};

}  // namespace testing_support
