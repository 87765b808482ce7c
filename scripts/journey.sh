#!/usr/bin/env bash
# The dealer's journey, end to end, in a virtual display: the development service, a simulated
# phone and the real Linux station with its window. A PNG per step and a contact sheet of them all
# go to one folder; the script exits non-zero as soon as a step does not show what it should.
#
#   scripts/journey.sh [--build-dir DIR] [--out DIR] [--idle SECONDS]
#
# The road: pairing (the approval page) → no phone → a phone with USB debugging off → the phone
# asking to allow this computer → ready → "Set up" pressed on the window's own button, the dealer's
# questions answered on the window's own boxes (keys, as a dealer's keyboard sends them) → done →
# the service goes away and comes back → the phone unplugged → the next phone, which belongs to
# another dealer: the service turns it away → the window closed by the dealer, which runs the
# ordered shutdown. Each step is checked in the station's log (the screen it names), the service's
# records and the phone simulator's calls, not only in pixels.
#
# The station is a journey build (DIR, default build/journey; a tree configured otherwise, such as
# build/linux, gets one beside it named DIR-journey): the phone simulator (tools/phonesim) built in
# as its adb, the development service's test signers as the expected certificates
# (scripts/journey-phones.py settings), and USB presence read from a tree the journey writes,
# because this machine has no USB bus. A small stand-in adb server (scripts/fake-adb-server.py)
# lists the simulator's phones on adb's port, as adb's server lists real ones. Everything runs in a
# network namespace of its own when the system allows, so port 5037 never meets another adb server.
# --idle SECONDS also measures the station's CPU use with the window open and nothing changing
# (default 0: not measured).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build/journey
out=""
idle=0
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --idle) idle="$2"; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR] [--idle SECONDS]" >&2; exit 2 ;;
  esac
done
die() { echo "journey: $*" >&2; exit 1; }

if [[ -z "${JOURNEY_INNER:-}" ]]; then
  started=$(date +%s)
  for tool in xvfb-run import convert montage identify python3 curl flock; do
    command -v "$tool" >/dev/null || die "no $tool: run scripts/setup-linux.sh"
  done
  build=${build%/}
  if [[ -f "$build/CMakeCache.txt" ]] && ! grep -q '^STATION_STANDIN_ADB:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "journey: $build is not a journey build; using $build-journey" >&2
    build="$build-journey"
  fi
  [[ -n "$out" ]] || out="$build/journey"
  mkdir -p "$build"
  python3 scripts/journey-phones.py settings "$build/journey-settings.json"
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_TESTS=OFF \
      -DSTATION_STANDIN_ADB=ON -DSTATION_ADB_STANDIN=phonesim \
      -DSTATION_SETTINGS="$(cd "$build" && pwd)/journey-settings.json" \
      -DSTATION_USB_DEVICES="$(cd "$build" && pwd)/usb-devices" >/dev/null
  fi
  nice -n 10 cmake --build "$build" -j2 --target station devservice phonesim >"$build/journey-build.log" 2>&1 ||
    { tail -30 "$build/journey-build.log" >&2; die "the journey build failed (log: $build/journey-build.log)"; }
  mkdir -p "$out"
  rm -f "$out"/*.png "$out"/figures.txt "$out"/steps.txt
  export JOURNEY_INNER=1 JOURNEY_STARTED=$started
  args=(--build-dir "$(cd "$build" && pwd)" --out "$(cd "$out" && pwd)" --idle "$idle")
  # One journey at a time per build: its USB tree and adb port are shared.
  exec 9>"$build/journey.lock"
  flock -n 9 || die "another journey runs on $build"
  screen_args="-screen 0 2048x1536x24 -dpi 96 -nolisten tcp"
  # A private network (loopback only) when the system lets us make one.
  if unshare -rn true 2>/dev/null; then
    exec unshare -rn bash -c 'ip link set lo up 2>/dev/null || true; exec xvfb-run --auto-servernum \
      --server-args="$1" bash "$0" "${@:2}"' "$0" "$screen_args" "${args[@]}"
  fi
  echo "journey: no private network here; port 5037 must be free" >&2
  exec xvfb-run --auto-servernum --server-args="$screen_args" bash "$0" "${args[@]}"
fi

# ---- inside the virtual display ----
work=$(mktemp -d "${TMPDIR:-/tmp}/journey.XXXXXX")
mkdir -p "$work"/{home,data,config,cache,local,run}
chmod 700 "$work/run"
svc_log="$work/service.log" st_log="$work/station.log" adb_log="$work/adb.log"
phones="$work/phones.json" sim_log="$work/phonesim.jsonl" usb="$build/usb-devices"
pids=()
svc_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$usb" "$build"/.usb-*
}
trap cleanup EXIT

step=0
summary() { echo "$*" | tee -a "$out/steps.txt"; }
fail() {
  echo "--- the station's last lines" >&2; tail -25 "$st_log" >&2 || true
  echo "--- logs: $work" >&2
  trap - EXIT
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  die "step $step: $*"
}
wait_for() {  # file pattern [seconds]: a line of the file matches the (grep) pattern
  local file=$1 pattern=$2 limit=${3:-60}
  for ((i = 0; i < limit * 10; i++)); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "gave up waiting for \"$pattern\" in $(basename "$file")"
}
# The screen the station names last in its log is `want` (a prefix: "installing" takes every step).
current_screen() { grep -o 'screen: .*' "$st_log" | tail -1 | cut -c9-; }
expect_screen() {  # want [seconds]
  local want=$1 limit=${2:-30} now=""
  for ((i = 0; i < limit * 10; i++)); do
    now=$(current_screen)
    [[ "$now" == "$want"* ]] && return 0
    sleep 0.1
  done
  fail "the window shows \"$now\", not \"$want\""
}
shot() {  # name [settle seconds]: the whole screen, cut to the windows on it
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$out" "$step" "$1")
  sleep "${2:-1}"
  import -window root "$file"
  convert "$file" -trim +repage "$file"
  summary "$(printf '%02d %-22s %s' "$step" "$1" "$(current_screen)")"
}
x() { python3 "$root/scripts/x-input.py" "$@"; }
phones_now() { python3 "$root/scripts/journey-phones.py" describe "$phones" "$@"; }
usb_now() { python3 "$root/scripts/journey-phones.py" usb "$usb" "$@"; }
service_state() { curl -fsS "$url/dev/state"; }
# How the service's last install job for the serial ended: installed, refused, failed, running, or
# "" when it has none.
job_outcome() {  # serial
  service_state | python3 -c '
import json, sys
jobs = [j for j in json.load(sys.stdin)["jobs"] if j.get("kind") == "install" and (j.get("payload") or {}).get("serial") == sys.argv[1]]
r = (jobs[-1].get("result") or {}) if jobs else None
outcome = ((r or {}).get("data") or {}).get("outcome")
print("" if r is None else "running" if not r else outcome or ("installed" if r.get("ok") else "refused" if r.get("refused") else "failed"))' "$1"
}
expect_job() {  # serial outcome: the service has heard how the job ended
  local got=""
  for ((i = 0; i < 150; i++)); do
    got=$(job_outcome "$1")
    [[ "$got" == "$2" ]] && return 0
    sleep 0.1
  done
  fail "the service's install job for $1 is \"$got\", not \"$2\""
}

phones_now
usb_now
python3 "$root/scripts/fake-adb-server.py" --port 5037 --description "$phones" --usb "$usb" --log "$adb_log" &
pids+=($!)
wait_for "$adb_log" "listening" 10

start_service() {  # [port]
  "$build/bin/devservice" --listen "127.0.0.1:${1:-0}" --state "$work/service.json" >"$work/url" 2>>"$svc_log" &
  svc_pid=$!
  pids+=($svc_pid)
  wait_for "$work/url" "http" 10
}
start_service
url=$(head -n1 "$work/url")
port=${url##*:}

# BROWSER: the approval page "opens" without a browser, as the dealer would open it.
env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  XDG_RUNTIME_DIR="$work/run" LOCALAPPDATA="$work/local" BROWSER=true \
  PHONESIM_CONFIG="$phones" PHONESIM_LOG="$sim_log" \
  "$build/bin/station" --host "$url" 2>"$st_log" &
st_pid=$!
pids+=($st_pid)
# The pointer waits in the far corner, away from the window, until a step needs it.
x move 2040 1530

wait_for "$st_log" "the window is painted" 90
expect_screen "sign-in" 60
wait_for "$svc_log" "pair" 30
shot pairing 1

curl -fsS -o /dev/null -d account=dealer "$url/dev/approve"
wait_for "$st_log" "signed in as" 30
expect_screen "no_phone"
shot no-phone 2

# Plugged in with USB debugging off: only the USB side sees it; the guide walks the dealer through
# switching it on, with pictures from the service.
usb_now KY0001:off
expect_screen "debugging_off"
shot debugging-off 3

usb_now KY0001:on
phones_now KY0001:unauthorized
expect_screen "asking"
shot phone-asking 2

phones_now KY0001:device
expect_screen "ready"
shot ready 2

if [[ "$idle" -gt 0 ]]; then
  ticks=$(getconf CLK_TCK)
  read -r -a before < <(cut -d')' -f2- "/proc/$st_pid/stat")
  sleep "$idle"
  read -r -a after < <(cut -d')' -f2- "/proc/$st_pid/stat")
  # utime and stime are fields 14 and 15 of the stat line: 12 and 13 after the name.
  used=$(((after[11] + after[12]) - (before[11] + before[12])))
  echo "idle CPU with the window open on the ready screen over $idle s: $used ticks of 1/$ticks s ($(awk -v u="$used" -v t="$ticks" -v s="$idle" 'BEGIN { printf "%.2f", 100 * u / t / s }') % of one core)" |
    tee -a "$out/figures.txt"
fi

# Places in the window, scaled from the 96-DPI window (690 pixels wide with its frame).
width=$(identify -format %w "$(ls "$out"/*-ready.png)")
at() { awk -v w="$width" -v x="$1" -v y="$2" 'BEGIN { s = w / 690; printf "%d %d", (x < 0 ? w + x * s : x * s), y * s }'; }
# The primary button sits at the footer's right end: a click there is the dealer's click.
height=$(identify -format %h "$(ls "$out"/*-ready.png)")
press_primary() {
  boxes=$(grep -c 'message box: ' "$st_log" || true)
  # shellcheck disable=SC2046
  x click $(awk -v w="$width" -v h="$height" 'BEGIN { s = w / 690; printf "%d %d", w - 70 * s, h - 31 * s }')
}
# The dealer's answers: the full phone, with texts, without email.
answer_questions() {  # until the screen is one of the given codes
  local seen=$boxes line head
  for ((i = 0; i < 1200; i++)); do
    local now
    now=$(current_screen)
    for end in "$@"; do [[ "$now" == "$end"* ]] && return 0; done
    line=$(grep 'message box: ' "$st_log" | sed -n "$((seen + 1))p")
    if [[ -n "$line" ]]; then
      seen=$((seen + 1))
      if [[ "$line" == *answered* ]]; then continue; fi
      head=$(echo "$line" | sed 's/.*message box: "\(.*\)"$/\1/')
      case "$head" in
        "Simple phone?") shot question-simple-phone 1; x combo Alt_L n ;;
        "Texts on this phone?") shot question-texts 1; x combo Alt_L y ;;
        "Email on this phone?") shot question-email 1; x combo Alt_L n ;;
        *) shot unexpected-box 1; fail "the window asked something the journey does not expect: $head" ;;
      esac
    fi
    sleep 0.1
  done
  fail "the install did not end within 2 minutes (the window shows \"$(current_screen)\")"
}

press_primary
expect_screen "installing" 15
[[ -n "$(job_outcome KY0001)" ]] || fail "the service has no install job for KY0001"
answer_questions done install_failed not_here
for answer in 'Simple phone?" answered No' 'Texts on this phone?" answered Yes' 'Email on this phone?" answered No'; do
  grep -q -- "$answer" "$st_log" || fail "the window did not record the answer: $answer"
done
expect_screen "done" 1
shot done 2
expect_job KY0001 installed
grep -q '"install"' "$sim_log" || fail "the phone simulator saw no install"
grep -q 'set-device-owner' "$sim_log" || fail "the phone was not made the launcher's"

# The service goes away and comes back on the same address, still knowing this station.
connection() { grep -E ' (online|offline)$' "$st_log" | tail -1 | grep -oE '(online|offline)$' || true; }
expect_connection() {  # online|offline [seconds]
  for ((i = 0; i < ${2:-60} * 10; i++)); do [[ "$(connection)" == "$1" ]] && return 0; sleep 0.1; done
  fail "the station is \"$(connection)\", not \"$1\""
}
expect_connection online 5
kill "$svc_pid"
wait "$svc_pid" 2>/dev/null || true
expect_connection offline
shot service-gone 2
start_service "$port"
expect_connection online 90
expect_screen "done"
shot service-back 2

usb_now
phones_now
expect_screen "no_phone"
shot unplugged 2

# The next phone belongs to another dealer: the service's installer turns it away.
usb_now KY0002:on
phones_now KY0002:device
expect_screen "ready"
shot next-phone 2
curl -fsS -o /dev/null -d path=/api/v1/tamsel-installer/artifact -d status=403 \
  -d body='{"detail":{"code":"phone_belongs_to_another_dealer","message":"This phone belongs to another dealer."}}' \
  "$url/dev/script"
press_primary
expect_screen "installing" 15
answer_questions not_here done install_failed
expect_screen "not_here"
shot refused 2
expect_job KY0002 refused

# Closed by the dealer from the title bar (at 100 % its place is known), who confirms: the
# ordered shutdown runs.
if [[ "$width" == 690 ]]; then
  # The about box from the title bar's menu, then away with Escape.
  # shellcheck disable=SC2046
  x click $(at -115 26)
  sleep 0.5
  x key Down Return
  shot about 1
  x key Escape
  sleep 0.5
  # shellcheck disable=SC2046
  x click $(at -28 26)
  wait_for "$st_log" 'message box: "Close Tamsel Vaze?"' 10
  shot close-question 1
  x combo Alt_L y
  for ((i = 0; i < 150; i++)); do kill -0 "$st_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$st_pid" 2>/dev/null && fail "the station did not stop within 15 s of its window closing"
  grep -q "stopping: the window was closed" "$st_log" || fail "closing the window did not run the shutdown"
  grep -q '"kill-server"' "$sim_log" || fail "the shutdown did not stop the adb server"
  summary "closed by the dealer: the ordered shutdown ran (adb's server was told to stop)"
else
  summary "the close is walked at 100 % only (the title bar's place is known there)"
fi

first_paint=$(grep -o 'painted, [0-9]* ms' "$st_log" | head -1 | grep -o '[0-9]*')
echo "first start (copies itself into the install folder) to the first paint: $first_paint ms" | tee -a "$out/figures.txt"
montage "$out"/[0-9]*.png -tile 4x -geometry 460x400+10+10 -background '#d8dde3' -label '%t' -pointsize 14 \
  "$out/contact-sheet.png"
echo "the journey took $(($(date +%s) - JOURNEY_STARTED)) s; every step showed what it should"
echo "pictures: $out (contact sheet: $out/contact-sheet.png)"
echo "logs: $work"
