#!/usr/bin/env bash
# The station on this computer, set up, built and started.
#
#   scripts/run-station.sh                 the station at work, with nothing to set up by hand
#   scripts/run-station.sh --host URL ...  the station as a dealer runs it, against that service
#
# With no arguments it runs everything on this computer: the development service (devservice),
# a simulated phone (tools/phonesim, a Kyocera E4610 fresh from the shop, built into a station of
# its own as its adb) and the station against them.
# - With a display ($DISPLAY or $WAYLAND_DISPLAY) the station's window opens; the approval page
#   opens in the browser and its address is printed, so you can pair the station, then set the
#   phone up from the window. Close the window (or press Ctrl+C) to stop everything.
# - Without one, the dealer's journey runs in a virtual display (scripts/journey.sh, or
#   scripts/window-walk.sh where the journey is not there) and its pictures are listed.
# Everything the demo station writes (its installed copy, sign-in, lock) stays in a temporary folder.
#
# Any arguments go to the station built with the real adb, as a dealer runs it (for example
# --host http://127.0.0.1:8080).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/journey-common.sh
source scripts/lib/journey-common.sh

bash scripts/setup-linux.sh
if [[ $# -gt 0 ]]; then
  cmake --preset linux >/dev/null
  nice -n 10 cmake --build --preset linux --target station -j2
  exec ./build/linux/bin/station "$@"
fi

say() { printf '== %s\n' "$*"; }

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  say "no display here: the dealer's journey runs in a virtual display instead"
  cmake --preset linux >/dev/null
  nice -n 10 cmake --build --preset linux -j2 --target station devservice phonesim
  out="$root/build/linux/journey"
  walk=scripts/journey.sh
  [[ -f "$walk" ]] || walk=scripts/window-walk.sh
  status=0
  bash "$walk" --build-dir build/linux --out "$out" || status=$?
  echo
  if [[ $status -eq 0 ]]; then
    say "the journey ran to its end ($walk)"
  else
    say "the journey stopped early ($walk exited with $status): the lines above say at which step"
  fi
  shots=("$out"/*.png)
  if [[ -e "${shots[0]}" ]]; then
    say "its pictures, one per step, in $out:"
    for s in "${shots[@]}"; do echo "   $(basename "$s")"; done
  fi
  [[ -f "$out/figures.txt" ]] && { say "figures:"; sed 's/^/   /' "$out/figures.txt"; }
  exit "$status"
fi

# ---- with a display: the station's window against the service and the simulated phone ----
# A build tree of its own: the phone simulator built in as adb, and settings that accept the
# development service's signed test builds (its signers, from tests/fixtures/builds/builds.json).
sim=build/linux-sim
mkdir -p "$sim"
python3 - settings/development.json tests/fixtures/builds/builds.json "$sim/settings.json" <<'EOF'
import json, sys
settings = json.load(open(sys.argv[1]))
for build in json.load(open(sys.argv[2])):
    settings["expected_cert_digests"][build["family"]] = build["signer"]
text = json.dumps(settings, indent=2) + "\n"
try:
    old = open(sys.argv[3]).read()
except FileNotFoundError:
    old = None
if old != text:
    open(sys.argv[3], "w").write(text)
EOF
if [[ ! -f "$sim/build.ninja" ]]; then
  cmake -S . -B "$sim" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_TESTS=OFF \
    -DSTATION_SETTINGS="$root/$sim/settings.json" -DSTATION_STANDIN_ADB=ON -DSTATION_ADB_STANDIN=phonesim >/dev/null
fi
nice -n 10 cmake --build "$sim" -j2 --target station devservice phonesim

# The station's phone watch follows adb's server on port 5037; a small stand-in server reports the
# simulated phone there, so a real adb server must not hold the port.
if python3 -c 'import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(("127.0.0.1",5037))!=0)'; then
  die "an adb server already runs on this computer (port 5037): stop it (adb kill-server) and start again"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/station-run.XXXXXX")
private_home
cleanup() {
  kill_started
  wait 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

serial=E4610K7Q2M91  # the serial the stand-in adb server reports
"$sim/bin/devservice" --phone-description "$work/phonesim.json" --phone "e4610:$serial"
python3 scripts/fake-adb-server.py --port 5037 --description "$work/phonesim.json" --log "$work/adb-server.log" &
pids+=("$!")
wait_for "$work/adb-server.log" "listening" 10

"$sim/bin/devservice" --listen 127.0.0.1:0 --state "$work/service.json" >"$work/url" 2>"$work/service.log" &
pids+=("$!")
wait_for "$work/url" "http" 10
url=$(head -n1 "$work/url")

# The display's own ways in stay valid in the temporary home.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
if [[ -n "${WAYLAND_DISPLAY:-}" && "$WAYLAND_DISPLAY" != /* && -n "${XDG_RUNTIME_DIR:-}" ]]; then
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
env "${home_env[@]}" PHONESIM_CONFIG="$work/phonesim.json" PHONESIM_LOG="$work/phonesim-log.jsonl" \
  "$sim/bin/station" --host "$url" 2>"$work/station.log" &
station=$!
pids+=("$station")

say "development service at $url (its admin page: $url/dev)"
say "simulated phone: a Kyocera E4610, serial $serial, plugged in with debugging allowed"
wait_for "$work/station.log" "approve it at" 60
page=$(grep -o 'approve it at http[^ ]*' "$work/station.log" | head -1 | cut -d' ' -f4)
say "pair the station: approve it at $page"
echo "   (the station opened it in your browser; any browser on this computer will do)"
wait_for "$work/station.log" "signed in as" 900
say "signed in: the window shows the phone; set it up from there"
echo "   logs in $work; close the window or press Ctrl+C to stop"
wait "$station" || true
say "the station has stopped"
