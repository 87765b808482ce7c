#!/usr/bin/env bash
# Builds the Linux tree with Clang's ThreadSanitizer (the linux-tsan preset, build/linux-tsan) and
# runs the station's tests under it. Any race reported in our code fails the run; reports from
# libraries that are not built with ThreadSanitizer are named in tests/tsan.supp with the reason
# they are safe. Tests that cannot run under ThreadSanitizer carry the ctest label no-tsan (see
# tests/CMakeLists.txt for each reason) and are left out.
#
# Usage: scripts/tsan.sh [ctest arguments...]     e.g. scripts/tsan.sh -R station
# Environment:
#   STATION_BUILD_JOBS   parallel compile jobs (default: the machine's cores)
#   STATION_TEST_JOBS    tests run at once (default: the machine's cores)
set -uo pipefail

say() { printf 'tsan: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 2; }

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

bash scripts/setup-linux.sh || die "could not install what the build needs"
# Clang and its sanitizer runtimes are needed here only.
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
  say "installing clang"
  export DEBIAN_FRONTEND=noninteractive
  { apt-get update -qq && apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null; } ||
    die "could not install clang"
fi

started=$SECONDS
cmake --preset linux-tsan >/dev/null || die "configure failed"
cmake --build --preset linux-tsan -j"$build_jobs" || die "build failed"
built=$SECONDS
say "built in $((built - started)) s"

ctest --preset linux-tsan -j"$test_jobs" "$@"
status=$?
say "tests $( ((status == 0)) && echo passed || echo FAILED) in $((SECONDS - built)) s (build and tests $((SECONDS - started)) s)"
exit "$status"
