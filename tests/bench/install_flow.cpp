// The install flow's own cost per phone: a full install of three signed parts on a scripted phone
// that answers every adb command at once, against the development service over loopback. The CPU
// time is the flow's thread: the flow, the installer client's signed requests and answers, the
// three builds' digest and signature checks and their staging; the service's work runs on its own
// threads and adb costs nothing here, so this is the station's overhead on top of the phone.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "installer/flow.hpp"
#include "installer/service_client.hpp"
#include "support/install_rig.hpp"
#include "support/paths.hpp"

namespace {

class Quiet final : public installer::Progress, public installer::StepProgress, public installer::PercentProgress {
 public:
  void Status(const std::string&) override {}
  void Detail(const std::string&) override {}
  void Steps(const std::vector<std::string>&) override {}
  void Step(const std::string&) override {}
  void Percent(int, const std::string&) override {}
};

enum class Phone { fresh, owned };

void installOnce(benchmark::State& state, Phone kind) {
  std::unique_ptr<devservice::Service> svc = testing_support::startServingBuilds();
  if (!svc) {
    state.SkipWithError("the development service did not start");
    return;
  }
  installer::ClientOptions o;
  o.proxy = nullptr;
  installer::Client client(svc->url(), std::move(o));
  const base::Ctx ctx = base::Context::background();
  if (base::Error err = client.Redeem(ctx, svc->installCode())) {
    state.SkipWithError(err.text().c_str());
    return;
  }
  const std::filesystem::path stage = testing_support::tempDir("bench-install-flow");
  testing_support::ScriptedPhone phone(stage);
  const installer::KnownPackages signers = testing_support::fixtureSigners();
  Quiet progress;
  for (auto _ : state) {
    state.PauseTiming();
    phone.reset();
    if (kind == Phone::fresh) {
      testing_support::scriptFreshPhone(phone, "E4610X", "PHONE1");
    } else {
      testing_support::scriptOwnedPhone(phone, "E4610X", "PHONE1");
      phone.on("-s E4610X shell am broadcast -n com.quarlo.zvt/.ProvisionReceiver -a com.quarlo.zvt.action.PROVISIONING_DONE",
               "Broadcast completed: result=0\n");
    }
    state.ResumeTiming();
    installer::InstallOutcome outcome;
    base::Error err = installer::Run(ctx, installer::Tools{phone, client, progress, signers},
                                     installer::Device{"E4610X", "device", "E4610", "KYOCERA", "E4610", "9"}, outcome);
    if (err || !outcome.Checks.AllPassed()) {
      state.SkipWithError(err ? err.text().c_str() : "a check failed");
      break;
    }
  }
  state.counters["adb_commands"] = static_cast<double>(phone.commands().size());
  std::filesystem::remove_all(stage);
}

void FullInstallFreshPhone(benchmark::State& state) { installOnce(state, Phone::fresh); }
void UpdateCheckOwnedPhone(benchmark::State& state) { installOnce(state, Phone::owned); }

// A signed request's timestamp runs one second ahead per request made within the same second, and
// the service accepts five minutes of lead: 20 installs of about ten requests stay well inside it.
BENCHMARK(FullInstallFreshPhone)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
BENCHMARK(UpdateCheckOwnedPhone)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
