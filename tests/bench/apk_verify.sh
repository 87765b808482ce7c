#!/usr/bin/env bash
# Benchmarks APK signature verification on a 20 MB signed APK: the station's verifier (Google
# Benchmark, against raw SHA-256 of the same bytes) and Debian's apksigner on the same file.
# The APKs are made in a temporary folder with the fixtures' generator and test key.
#
# Usage: tests/bench/apk_verify.sh      (after building bench_apk_verify in build/linux)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bench="$root/build/linux/bin/bench_apk_verify"
fixtures="$root/tests/fixtures/apk"
[[ -x "$bench" ]] || { echo "apk_verify.sh: build bench_apk_verify first" >&2; exit 1; }
command -v apksigner >/dev/null || { echo "apk_verify.sh: apksigner is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
make() {  # make <name> <min sdk> [apksigner sign options...]
  local name="$1" min="$2"
  shift 2
  python3 "$fixtures/make_apk.py" "$work/$name.unsigned.apk" --package com.quarlo.tamselphone --min-sdk "$min" --padding-mib 20
  apksigner sign --v4-signing-enabled false "$@" --key "$fixtures/keys/rsa.pk8" --cert "$fixtures/keys/rsa.pem" \
    --in "$work/$name.unsigned.apk" --out "$work/$name.apk"
}
make big 24
make big-v1 14
make big-v3 28 --v1-signing-enabled false --v2-signing-enabled false --v3-signing-enabled true
ls -l "$work"/big*.apk | grep -v unsigned >&2

STATION_BENCH_APK="$work/big.apk" STATION_BENCH_APK_V1="$work/big-v1.apk" STATION_BENCH_APK_V3="$work/big-v3.apk" "$bench" --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true

runs=3
for name in big big-v1 big-v3; do
  start=$(date +%s.%N)
  for ((i = 0; i < runs; i++)); do apksigner verify "$work/$name.apk" >/dev/null; done
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v n="$runs" -v f="$name" \
    'BEGIN { printf "apksigner verify %s.apk: %.0f ms per run (mean of %d)\n", f, (e - s) * 1000 / n, n }'
done
