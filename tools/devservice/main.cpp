// devservice: the development service as a program, for demos and manual checks.
//
//   devservice --listen 127.0.0.1:8080 [--auto-approve dealer|person] [--scenario jobs.json]
//              [--state records.json] [--cert cert.pem --key key.pem] [--interval 1] [--code-life 600]
//   devservice --phone-description FILE [--phone e4610|lg:SERIAL]...
//
// Prints the service's base URL on standard output once it listens and logs what it sees on
// standard error. The admin API (loopback only) scripts it with curl:
//   curl -d account=dealer http://127.0.0.1:8080/dev/approve          the waiting pairing
//   curl -d kind=devices http://127.0.0.1:8080/dev/jobs               a job to the last connected station
//   curl -d how=frame http://127.0.0.1:8080/dev/revoke                frame | close (4401) | quiet
//   curl -d code=4409 http://127.0.0.1:8080/dev/close                 close its socket with a code
//   curl --data-binary 'not json' http://127.0.0.1:8080/dev/send      a raw message
//   curl -d on=1 http://127.0.0.1:8080/dev/silent                     stop (on=0: resume) speaking
//   curl -d path=/api/v1/tamsel-station/heartbeat -d status=503 -d count=2 http://127.0.0.1:8080/dev/script
//   curl http://127.0.0.1:8080/dev/state                               stations, jobs, pairings
//
// A scenario file queues jobs for the first station whose socket opens:
//   {"jobs": [{"kind": "devices"}, {"kind": "adb", "staff": true,
//              "payload": {"serial": "ABC123", "args": ["get-state"]}}]}
#include <cctype>
#include <cstdio>
#include <thread>

#include "devservice/dev_service.hpp"
#include "app/stop.hpp"
#include "app/system.hpp"
#include "base/context.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "devservice/dev_service.hpp"
#include "devservice/phone_models.hpp"

namespace {

constexpr const char* kUsage =
    "usage: devservice [--listen ADDRESS:PORT] [--auto-approve dealer|person] [--scenario FILE] [--state FILE]\n"
    "                  [--cert FILE --key FILE] [--interval SECONDS] [--code-life SECONDS]\n"
    "       devservice --phone-description FILE [--phone e4610|lg:SERIAL]...\n";

struct Settings {
  devservice::Options opt;
  std::string scenario;
  std::string phoneDescription;  // write this phone simulator description and end
  phone_models::json phones = phone_models::json::array();
};

// "e4610:KY0001" or "lg:LG0001": a phone of that model, as it leaves the shop.
std::optional<phone_models::json> phoneFromText(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon + 1 == text.size()) return std::nullopt;
  const std::string model = text.substr(0, colon), serial = text.substr(colon + 1);
  // A serial reaches adb's command line and the simulator's file names: letters and digits only.
  for (char c : serial) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (model == "e4610") return phone_models::phone(phone_models::Model::kyoceraE4610, serial);
  if (model == "lg") return phone_models::phone(phone_models::Model::lgClassic, serial);
  return std::nullopt;
}

std::optional<std::string> parse(const std::vector<std::string>& args, Settings& s) {
  std::string cert, key;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    auto number = [&](int& out) -> bool {
      auto v = value();
      if (!v) return false;
      try {
        std::size_t used = 0;
        out = std::stoi(*v, &used);
        return used == v->size() && out > 0;
      } catch (const std::exception&) {
        return false;
      }
    };
    if (a == "--listen") {
      auto v = value();
      std::size_t colon = v ? v->rfind(':') : std::string::npos;
      if (colon == std::string::npos) return "--listen wants ADDRESS:PORT";
      std::string host = v->substr(0, colon);
      if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      s.opt.address = host;
      try {
        int port = std::stoi(v->substr(colon + 1));
        if (port < 0 || port > 65535) return "--listen: the port must be 0 to 65535";
        s.opt.port = static_cast<std::uint16_t>(port);
      } catch (const std::exception&) {
        return "--listen: the port must be a number";
      }
    } else if (a == "--auto-approve") {
      auto v = value();
      auto account = v ? devservice::accountFromText(*v) : std::nullopt;
      if (!account) return "--auto-approve wants dealer or person";
      s.opt.autoApprove = account;
    } else if (a == "--scenario") {
      auto v = value();
      if (!v) return "--scenario wants a file";
      s.scenario = *v;
    } else if (a == "--state") {
      auto v = value();
      if (!v) return "--state wants a file";
      s.opt.statePath = *v;
    } else if (a == "--cert" || a == "--key") {
      auto v = value();
      if (!v) return a + " wants a PEM file";
      auto text = base::readFile(*v);
      if (!text.ok()) return text.error().text();
      (a == "--cert" ? cert : key) = *text;
    } else if (a == "--interval") {
      if (!number(s.opt.pollInterval)) return "--interval wants a number of seconds above 0";
    } else if (a == "--code-life") {
      if (!number(s.opt.codeLife)) return "--code-life wants a number of seconds above 0";
    } else if (a == "--phone-description") {
      auto v = value();
      if (!v) return "--phone-description wants a file";
      s.phoneDescription = *v;
    } else if (a == "--phone") {
      auto v = value();
      auto phone = v ? phoneFromText(*v) : std::nullopt;
      if (!phone) return "--phone wants e4610:SERIAL or lg:SERIAL (letters and digits)";
      s.phones.push_back(std::move(*phone));
    } else if (a == "-h" || a == "--help") {
      return "";
    } else {
      return "unknown argument " + base::quote(a);
    }
  }
  if (cert.empty() != key.empty()) return "--cert and --key go together";
  if (!s.phones.empty() && s.phoneDescription.empty()) return "--phone goes with --phone-description";
  s.opt.certPem = cert;
  s.opt.keyPem = key;
  return std::nullopt;
}

struct ScenarioJob {
  std::string kind;
  devservice::Json payload;
  bool staff = false;
};

base::Result<std::vector<ScenarioJob>> readScenario(const std::string& path) {
  auto text = base::readFile(path);
  if (!text.ok()) return text.error();
  devservice::Json j = devservice::Json::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("jobs") || !j["jobs"].is_array())
    return base::Error("the scenario " + path + " must be an object with a \"jobs\" list");
  std::vector<ScenarioJob> out;
  for (const auto& job : j["jobs"]) {
    if (!job.is_object() || !job.contains("kind") || !job["kind"].is_string())
      return base::Error("every job of the scenario needs a \"kind\"");
    ScenarioJob s;
    s.kind = job["kind"].get<std::string>();
    s.payload = job.value("payload", devservice::Json::object());
    s.staff = job.value("staff", false);
    if (!s.payload.is_object()) return base::Error("the payload of a " + s.kind + " job must be an object");
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  settings.opt.port = 8080;
  if (auto problem = parse(app::commandLineArgs(argc, argv), settings)) {
    if (!problem->empty()) std::fprintf(stderr, "devservice: %s\n", problem->c_str());
    std::fputs(kUsage, stderr);
    return problem->empty() ? 0 : 2;
  }
  if (!settings.phoneDescription.empty()) {
    // The phones that take this service's test builds, for the phone simulator (tools/phonesim).
    if (settings.phones.empty()) settings.phones.push_back(*phoneFromText("e4610:KY0001"));
    const phone_models::json description = {{"phones", settings.phones}};
    if (base::Error err = base::writeFile(settings.phoneDescription, description.dump(2) + "\n")) {
      std::fprintf(stderr, "devservice: %s\n", err.text().c_str());
      return 1;
    }
    return 0;
  }
  std::vector<ScenarioJob> scenario;
  if (!settings.scenario.empty()) {
    auto read = readScenario(settings.scenario);
    if (!read.ok()) {
      std::fprintf(stderr, "devservice: %s\n", read.error().text().c_str());
      return 2;
    }
    scenario = std::move(*read);
  }
  settings.opt.log = [](const std::string& line) { base::logLine(line); };

  app::prepareStopRequests();
  auto service = devservice::Service::start(settings.opt);
  if (!service.ok()) {
    std::fprintf(stderr, "devservice: %s\n", service.error().text().c_str());
    return 1;
  }
  devservice::Service& svc = **service;
  base::logLine("listening on " + svc.url() + "; admin page " + svc.url("/dev"));
  std::printf("%s\n", svc.url().c_str());
  std::fflush(stdout);

  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  std::thread scenarioTask([&, ctx = ctx] {
    if (scenario.empty()) return;
    // The first station whose socket opens gets the scenario's jobs, in order.
    std::size_t opened = svc.count("socket-open");
    while (!ctx->done() && !svc.waitSeen("socket-open", opened + 1, std::chrono::milliseconds(500))) {
    }
    if (ctx->done()) return;
    std::int64_t station = svc.lastConnected();
    for (const ScenarioJob& job : scenario) {
      auto id = svc.pushJob(station, job.kind, job.payload, job.staff);
      if (!id.ok()) base::logLine("scenario: " + id.error().text());
    }
  });

  app::stopRequests().wait();
  base::logLine("stopping");
  cancel();
  scenarioTask.join();
  svc.pause();
  return 0;
}
