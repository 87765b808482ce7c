// How long the phone-output parsers take on outputs of realistic size.
#include <benchmark/benchmark.h>

#include "installer/device.hpp"
#include "installer/parsers.hpp"

namespace {

// A dumpsys package output of about 64 KB whose facts sit at the end, as on a phone with many
// resolver entries and permissions.
std::string bigPackageDump() {
  std::string text = "Activity Resolver Table:\n";
  // The size is tested before each round, so the filler ends just past 60000 bytes. The package
  // facts are appended only after it, which makes a parser that searches from the front cross all
  // of it first.
  for (int i = 0; text.size() < 60000; ++i) {
    text += "        5c1d0e2 com.quarlo.tamselphone/.Activity" + std::to_string(i) + " filter 8a3b1c4\r\n";
    text += "          Action: \"android.intent.action.VIEW\"\r\n";
  }
  text +=
      "Packages:\r\n  Package [com.quarlo.tamselphone] (3f2a9b1):\r\n    versionName=2.10.0\r\n"
      "    signatures=PackageSignatures{9c8d7e6 version:2, signatures:[a1b2c3d4], past signatures:[]}\r\n"
      "    User 0: ceDataInode=131203 installed=true hidden=false stopped=false enabled=0 instant=false\r\n"
      "      disabledComponents:\r\n        com.quarlo.tamselphone.SetupActivity\r\n";
  return text;
}

void BM_PackageDump(benchmark::State& state) {
  const std::string dump = bigPackageDump();
  for (auto _ : state) {
    benchmark::DoNotOptimize(installer::ParseVersionName(dump));
    // The signer asked for is the one listed under signatures in the dump.
    benchmark::DoNotOptimize(installer::parsePackageSigner(dump, "a1b2c3d4"));
    benchmark::DoNotOptimize(installer::packageDisabled(dump));
    // The dump disables only SetupActivity, so asking for HomeActivity takes the path where the
    // list exists but holds no match.
    benchmark::DoNotOptimize(installer::componentDisabled(dump, "com.quarlo.tamselphone/.HomeActivity"));
  }
  // The dump counts four times per iteration because four parsers receive it, and each counts in
  // full even if it stops early.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size() * 4));
}
BENCHMARK(BM_PackageDump);

void BM_DeviceList(benchmark::State& state) {
  std::string list = "* daemon started successfully\r\nList of devices attached\r\n";
  for (int i = 0; i < 8; ++i) {
    // For i = 3 this gives serial E4610ABC3 on usb:1-1.3 with transport_id:3, so no two lines of
    // the list are alike.
    list += "E4610ABC" + std::to_string(i) +
            "            device usb:1-1." + std::to_string(i) +
            " product:E4610 model:E4610 device:E4610 transport_id:" + std::to_string(i) + "\r\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(installer::ParseDevices(list));
}
BENCHMARK(BM_DeviceList);

void BM_AccountDump(benchmark::State& state) {
  std::string dump = "User UserInfo{0:Owner:c13}:\n";
  // The filler passes 20000 bytes before the Accounts line is added, so the count sits at the very
  // end.
  for (int i = 0; dump.size() < 20000; ++i) dump += "  RegisteredServicesCache: service " + std::to_string(i) + "\n";
  dump += "  Accounts: 0\n";
  for (auto _ : state) benchmark::DoNotOptimize(installer::ParseAccountCount(dump));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
}
BENCHMARK(BM_AccountDump);

}  // namespace

BENCHMARK_MAIN();
