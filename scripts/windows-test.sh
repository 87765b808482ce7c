#!/usr/bin/env bash
# Runs the Windows test programs of build/windows under wine, inside a virtual X display so that
# tests which open windows work too.
#
# The wine prefix lives in the build folder (build/windows/wineprefix; made on first use, about
# 10 s), reports Windows 10 and draws "Segoe UI" and "Georgia" in DejaVu Sans and DejaVu Serif.
# Wine is warmed up before ctest: a cold wine costs seconds per test and its service processes
# can hold ctest's pipes open. A crashing test exits non-zero instead of opening a debugger
# dialog.
#
# Usage: scripts/windows-test.sh [ctest options...]     e.g. scripts/windows-test.sh -R base
# Environment:
#   STATION_TEST_JOBS   tests run at once (default: the machine's cores)
set -euo pipefail

say() { printf 'windows-test: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
cd "$(dirname "$self")/.."
# shellcheck source=scripts/lib/wine-prefix.sh
source scripts/lib/wine-prefix.sh
build="$PWD/build/windows"
readonly WINE=/usr/lib/wine/wine64
[[ -f "$build/CTestTestfile.cmake" ]] || die "no Windows build in $build: run scripts/windows-build.sh first"
[[ -x "$WINE" ]] || die "no wine at $WINE: run scripts/windows-deps.sh first"
command -v wineserver >/dev/null || die "no wineserver on the PATH: run scripts/windows-deps.sh first"
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

# Inside the virtual display (the script runs itself again under xvfb-run).
if [[ "${STATION_WINE_INNER:-}" == 1 ]]; then
  export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
  # No debugger dialog for a crash, and no offer to download Mono or Gecko into a new prefix.
  export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
  stop_wine() { wineserver -k </dev/null >/dev/null 2>&1 || true; }
  trap stop_wine EXIT
  [[ -f "$WINEPREFIX/.station-win10" ]] || say "making the wine prefix $WINEPREFIX"
  prepare_wine_prefix
  started=$SECONDS
  # A server that still runs for this prefix (a journey's, a run's just ended) serves as well: its
  # "already running" (status 2) must not end the tests without a word.
  wineserver -p </dev/null >/dev/null 2>&1 || (($? == 2)) || die "wineserver does not start"
  "$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 || die "wine does not start programs"
  say "wine is ready after $((SECONDS - started)) s"
  status=0
  ctest --test-dir "$build" --timeout 120 --output-on-failure -j"$test_jobs" "$@" || status=$?
  exit "$status"
fi

command -v xvfb-run >/dev/null || die "no xvfb-run: run scripts/windows-deps.sh first"
started=$SECONDS
status=0
STATION_WINE_INNER=1 xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24 -nolisten tcp" \
  "$self" "$@" </dev/null || status=$?
say "tests took $((SECONDS - started)) s"
exit "$status"
