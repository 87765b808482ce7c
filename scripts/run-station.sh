#!/usr/bin/env bash
# The station on this computer, set up, built and started.
#
#   scripts/run-station.sh                 the station at work, with nothing to set up by hand
#   scripts/run-station.sh --host URL ...  the station as a dealer runs it, against that service
#
# With no arguments it runs everything on this computer: the development service (devservice),
# a simulated phone (tools/phonesim, a Kyocera E4610 fresh from the shop) and the station against
# them, all from one build tree, the journey's (build/journey: the simulator built in as the
# station's adb); a second run, with a display or without, builds only what changed.
# - With a display ($DISPLAY or $WAYLAND_DISPLAY) the station's window opens; the approval page
#   opens in the browser and its address is printed, so you can pair the station, then set the
#   phone up from the window. Close the window (or press Ctrl+C) to stop everything.
# - Without one, the dealer's journey runs in a virtual display (scripts/journey.sh) and its
#   pictures are listed.
# It says how long each phase took (packages, build, journey).
# Everything the demo station writes (its installed copy, sign-in, lock) stays in a temporary folder.
#
# Any arguments go to the station built with the real adb, as a dealer runs it (for example
# --host http://127.0.0.1:8080).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/journey-common.sh
source scripts/lib/journey-common.sh

say() { printf '== %s\n' "$*"; }
# Each phase says how long it took; the last line sums them up.
phases=()
phase() {  # name command...
  local begun=$SECONDS status=0
  "${@:2}" || status=$?
  phases+=("$1 $((SECONDS - begun)) s")
  say "$1: $((SECONDS - begun)) s"
  return "$status"
}
phases_said() { local said; said=$(printf '%s, ' "${phases[@]}"); echo "${said%, }"; }
if [[ $# -gt 0 ]]; then
  # The dealer's build is build/linux, the tests' tree too: its configure wants the test framework.
  phase packages bash scripts/setup-linux.sh
  dealer_build() { cmake --preset linux >/dev/null && cmake --build --preset linux --target station -j"$build_jobs"; }
  phase build dealer_build
  exec ./build/linux/bin/station "$@"
fi

phase packages bash scripts/setup-linux.sh --station
# One tree for the demo, with a display or without: the journey's (scripts/journey.sh builds the same).
build=build/journey
demo_build() { journey_tree && journey_build "the demo station" station devservice phonesim; }
phase build demo_build

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  say "no display here: the dealer's journey runs in a virtual display instead"
  out="$root/$build/journey"
  status=0
  phase journey bash scripts/journey.sh --build-dir "$build" --out "$out" || status=$?
  echo
  if [[ $status -eq 0 ]]; then
    say "the journey ran to its end (scripts/journey.sh)"
  else
    say "the journey stopped early (scripts/journey.sh exited with $status): the lines above say at which step"
  fi
  shots=("$out"/*.png)
  if [[ -e "${shots[0]}" ]]; then
    say "its pictures, one per step, in $out:"
    for s in "${shots[@]}"; do echo "   $(basename "$s")"; done
  fi
  [[ -f "$out/figures.txt" ]] && { say "figures:"; sed 's/^/   /' "$out/figures.txt"; }
  say "took $SECONDS s: $(phases_said)"
  exit "$status"
fi

# ---- with a display: the station's window against the service and the simulated phone ----
# The journey's USB tree and adb port are this run's too: one of them at a time on the tree.
exec 9>"$build/journey.lock"
flock -n 9 || die "a journey runs on $build: wait for it to end and start again"
# The station's phone watch follows adb's server on port 5037; a small stand-in server reports the
# simulated phone there, so a real adb server must not hold the port.
if python3 -c 'import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(("127.0.0.1",5037))!=0)'; then
  die "an adb server already runs on this computer (port 5037): stop it (adb kill-server) and start again"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/station-run.XXXXXX")
private_home
usb="$build/usb-devices"
cleanup() {
  kill_started
  wait 2>/dev/null || true
  rm -rf "$usb" "$build"/.usb-*
  drop_private_home
}
trap cleanup EXIT
trap 'exit 130' INT TERM

serial=E4610K7Q2M91  # the serial the stand-in adb server reports
# Plugged in, with USB debugging on: the station's USB side sees it as the adb side does.
python3 scripts/journey-phones.py usb "$usb" "$serial:on"
"$build/bin/devservice" --phone-description "$work/phonesim.json" --phone "e4610:$serial"
python3 scripts/fake-adb-server.py --port 5037 --description "$work/phonesim.json" --log "$work/adb-server.log" &
pids+=("$!")
wait_for "$work/adb-server.log" "listening" 10

"$build/bin/devservice" --listen 127.0.0.1:0 --state "$work/service.json" >"$work/url" 2>"$work/service.log" &
pids+=("$!")
wait_for "$work/url" "http" 10
url=$(head -n1 "$work/url")

# The display's own ways in stay valid in the temporary home.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
if [[ -n "${WAYLAND_DISPLAY:-}" && "$WAYLAND_DISPLAY" != /* && -n "${XDG_RUNTIME_DIR:-}" ]]; then
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
env "${home_env[@]}" PHONESIM_CONFIG="$work/phonesim.json" PHONESIM_LOG="$work/phonesim-log.jsonl" \
  "$build/bin/station" --host "$url" 2>"$work/station.log" &
station=$!
pids+=("$station")

say "development service at $url (its admin page: $url/dev)"
say "simulated phone: a Kyocera E4610, serial $serial, plugged in with debugging allowed"
wait_for "$work/station.log" "approve it at" 60
page=$(grep -o 'approve it at http[^ ]*' "$work/station.log" | head -1 | cut -d' ' -f4)
say "pair the station: approve it at $page"
echo "   (the station opened it in your browser; any browser on this computer will do)"
say "the station is up $SECONDS s after the start ($(phases_said))"
wait_for "$work/station.log" "signed in as" 900
say "signed in: the window shows the phone; set it up from there"
echo "   logs in $work; close the window or press Ctrl+C to stop"
wait "$station" || true
say "the station has stopped"
