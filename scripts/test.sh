#!/usr/bin/env bash
# Sets up and runs every test: the Linux build, the Linux sanitizer build, a brief run of every
# fuzz target, and the Windows cross-build under wine. Every build and test step runs as many jobs
# as the machine has cores (STATION_BUILD_JOBS and STATION_TEST_JOBS say fewer). Each lane's
# output shows as it comes and is kept in build/test-logs/<lane>.log; the run ends with a table of
# the lanes (seconds, result, tests passed and failed) and the line "N passed, N failed" summed
# over them. Exits non-zero when any lane fails.
# The lanes' functions run through lane():
# shellcheck disable=SC2317
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh
logs=build/test-logs
mkdir -p "$logs"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
rows=()
total_passed=0
total_failed=0

# What a lane's log says it ran: "passed failed", from ctest's summary lines, the fuzz script's
# closing line, the gallery's count or the journey's steps; "0 0" when it says nothing.
counts() {  # log
  awk '
    match($0, /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/) {
      n = split(substr($0, RSTART, RLENGTH), w, " "); f += w[4]; p += w[n] - w[4]; next }
    match($0, /^fuzz: [0-9]+ passed, [0-9]+ (failed|found something)$/) { split($0, w, " "); p += w[2]; f += w[4]; next }
    match($0, /^gallery in .* \([0-9]+ pictures\)$/) { g = $(NF - 1); gsub(/[^0-9]/, "", g); p += g; next }
    /^failed: .*\.png/ { f++; next }
    /^[0-9][0-9] [a-z-]+ / && journey { p++ }
    END { print p + 0, f + 0 }' journey="$2" "$1"
}

lane() {  # name command...: runs it, shows and keeps its output, and adds its row to the table
  local name=$1 slug log started seconds rc passed failed result
  shift
  slug=$(tr -cs 'A-Za-z0-9' '-' <<<"${name%% (*}" | tr '[:upper:]' '[:lower:]')
  slug=${slug%-}
  log="$logs/$slug.log"
  echo "=== $name"
  started=$SECONDS
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  seconds=$((SECONDS - started))
  read -r passed failed < <(counts "$log" "${journey_lane:-}")
  if ((rc == 0)); then
    result=passed
    echo "=== $name passed in $seconds s"
  else
    result=FAILED
    status=1
    # A lane that fails before its runner reports (a build that breaks) still counts as a failure.
    ((failed > 0)) || failed=1
    echo "=== $name FAILED after $seconds s (log: $log)"
  fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  rows+=("$(printf '%-44s %7s  %-7s %7s %7s' "$name" "$seconds" "$result" "$passed" "$failed")")
}

lane "Packages (Debian's archive)" bash scripts/setup-linux.sh || exit 1
((status == 0)) || { echo "the packages the tests need could not be installed"; exit 1; }

linux_lane() {  # preset [ctest option...]
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j"$build_jobs" &&
    ctest --preset "$preset" -j"$test_jobs" "${@:2}"
}
# The soaks (ctest -L soak) are the slow rigs: they run once, in the sanitizer lane, where the same
# hours of a session also check every allocation.
lane "Linux" linux_lane linux -LE soak
# Every screen rendered by the Linux program, kept with the build for anyone to look at.
gallery() { sh scripts/render-gallery.sh build/linux/gallery build/linux/bin/station; }
lane "Gallery of every screen (build/linux/gallery)" gallery
# The dealer's whole road with the real window in a virtual display: a picture of every step and a
# contact sheet in build/journey/journey. Its own tree differs from build/linux in a few files (the
# settings, the embedded adb, the USB tree's place): the compiler cache serves the rest.
journey_lane=1 lane "Journey (Linux window)" bash scripts/journey.sh
lane "Linux with sanitizers" linux_lane linux-sanitize
# Every fuzz target briefly, from its seeds and a fixed seed, so that what it finds is found again
# anywhere (scripts/fuzz.sh SECONDS runs them longer, exploring).
lane "Fuzz (brief)" env STATION_FUZZ_RUNS=20000 bash scripts/fuzz.sh
windows_lane() {
  bash scripts/windows-deps.sh && bash scripts/windows-build.sh && bash scripts/windows-test.sh
}
lane "Windows under wine" windows_lane

echo
echo "this machine: $cores cores; load average $load_before at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
printf '%-44s %7s  %-7s %7s %7s\n' "lane ($cores cores, $build_jobs build jobs, $test_jobs test jobs)" \
  seconds result passed failed
printf '%s\n' "${rows[@]}"
printf '%-44s %7s  %-7s %7s %7s\n' "all lanes" "$SECONDS" "$( ((status == 0)) && echo passed || echo FAILED)" \
  "$total_passed" "$total_failed"
echo
echo "$total_passed passed, $total_failed failed"
exit $status
