#!/usr/bin/env bash
# Sets up and runs every test: the Linux build, the Linux sanitizer build, a brief run of every
# fuzz target, and the Windows cross-build under wine. Prints each runner's summary; exits non-zero when any lane fails.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-linux.sh || exit 1
status=0
lane() {
  local name=$1; shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then echo "=== $name passed in $((SECONDS - start)) s"; else echo "=== $name FAILED"; status=1; fi
}
linux_lane() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j2 &&
    ctest --preset "$preset" -j2
}
lane "Linux" linux_lane linux
# Every screen rendered by the Linux program, kept with the build for anyone to look at.
gallery() { sh scripts/render-gallery.sh build/linux/gallery build/linux/bin/station; }
lane "Gallery of every screen (build/linux/gallery)" gallery
# The dealer's whole road with the real window in a virtual display: a picture of every step and a
# contact sheet in build/journey/journey. Its own build tree reuses the compiler cache of the above.
lane "Journey (Linux window)" bash scripts/journey.sh
lane "Linux with sanitizers" linux_lane linux-sanitize
# Every fuzz target briefly, from its seeds and a fixed seed, so that what it finds is found again
# anywhere (scripts/fuzz.sh SECONDS runs them longer, exploring).
lane "Fuzz (brief)" env STATION_FUZZ_RUNS=20000 bash scripts/fuzz.sh
windows_lane() {
  bash scripts/windows-deps.sh && bash scripts/windows-build.sh && bash scripts/windows-test.sh
}
lane "Windows under wine" windows_lane
exit $status
