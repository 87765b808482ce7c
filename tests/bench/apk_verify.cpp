// APK signature verification of a 20 MB signed APK, against plain SHA-256 of the same bytes.
// The APK comes from tests/bench/apk_verify.sh, which also times apksigner on it; run that.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "crypto/apk_verify.hpp"

namespace {

std::string loadApk(const char* env) {
  const char* path = std::getenv(env);
  if (!path) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void verify(benchmark::State& state, const char* env) {
  const std::string apk = loadApk(env);
  if (apk.empty()) {
    state.SkipWithError("set STATION_BENCH_APK, STATION_BENCH_APK_V1 and STATION_BENCH_APK_V3 (tests/bench/apk_verify.sh does)");
    return;
  }
  for (auto _ : state) {
    base::Result<crypto::ApkSigners> r = crypto::verifyApk(apk);
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * apk.size()));
}

// minSdk 24, v1+v2+v3: the platform checks v3 and v2, which share one chunked SHA-256.
void BM_VerifyApk(benchmark::State& state) { verify(state, "STATION_BENCH_APK"); }
BENCHMARK(BM_VerifyApk)->Unit(benchmark::kMillisecond);

// minSdk 28, v3 only: one chunked SHA-256 over the file, which should cost no more than hashing
// the file once (BM_Sha256Raw).
void BM_VerifyApkV3Only(benchmark::State& state) { verify(state, "STATION_BENCH_APK_V3"); }
BENCHMARK(BM_VerifyApkV3Only)->Unit(benchmark::kMillisecond);

// minSdk 14: v1 is checked too, every entry inflated and digested again.
void BM_VerifyApkWithV1(benchmark::State& state) { verify(state, "STATION_BENCH_APK_V1"); }
BENCHMARK(BM_VerifyApkWithV1)->Unit(benchmark::kMillisecond);

void BM_Sha256Raw(benchmark::State& state) {
  const std::string apk = loadApk("STATION_BENCH_APK");
  if (apk.empty()) {
    state.SkipWithError("set STATION_BENCH_APK (tests/bench/apk_verify.sh does)");
    return;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  for (auto _ : state) {
    EVP_Digest(apk.data(), apk.size(), out, &n, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * apk.size()));
}
BENCHMARK(BM_Sha256Raw)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
