#!/usr/bin/env bash
# The dealer's journey with the Windows build: station.exe under wine in a virtual display, against
# the development service and the phone simulator (built in as adb.exe), as far as wine allows.
#
#   scripts/journey-wine.sh [--build-dir DIR] [--out DIR]
#
# The road is the Linux journey's (scripts/journey.sh) less what wine cannot show: wine lists no
# USB devices, so a phone whose debugging is off (seen only on USB) has no step here; the phone is
# seen through adb alone. Pairing → no phone → the phone asking to allow this computer → ready →
# "Set up" pressed with the keyboard on the window's own button, the questions answered on the
# window's own message boxes → done → the service away and back → unplugged → the next phone,
# turned away by the service → closed by the dealer. Each step is checked in the station's log and
# the service's records; a PNG per step and a contact sheet go to DIR (default
# build/windows-journey/journey).
#
# Needs: scripts/windows-deps.sh (the cross compiler, wine and the Windows libraries) and the Linux
# journey build (scripts/journey.sh builds it), whose development service and scripts it uses.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build/windows-journey
out=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
die() { echo "journey-wine: $*" >&2; exit 1; }
readonly WINE=/usr/lib/wine/wine64
linux=build/journey

if [[ -z "${JOURNEY_INNER:-}" ]]; then
  started=$(date +%s)
  for tool in xvfb-run import convert montage python3 curl x86_64-w64-mingw32-g++-posix wineserver; do
    command -v "$tool" >/dev/null || die "no $tool: run scripts/windows-deps.sh and scripts/setup-linux.sh"
  done
  [[ -x "$WINE" ]] || die "no $WINE: run scripts/windows-deps.sh"
  [[ -x "$linux/bin/devservice" ]] || die "no $linux/bin/devservice: run scripts/journey.sh once"
  build=${build%/}
  [[ -n "$out" ]] || out="$build/journey"
  mkdir -p "$build"
  python3 scripts/journey-phones.py settings "$build/journey-settings.json"
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    # The windows preset's flags, so the compiler cache serves what build/windows compiled.
    cmake -S . -B "$build" -G Ninja --toolchain cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DSTATION_TESTS=OFF \
      -DSTATION_STANDIN_ADB=ON -DSTATION_ADB_STANDIN=phonesim \
      -DSTATION_SETTINGS="$(cd "$build" && pwd)/journey-settings.json" >/dev/null
  fi
  nice -n 10 cmake --build "$build" -j2 --target station phonesim >"$build/journey-build.log" 2>&1 ||
    { tail -30 "$build/journey-build.log" >&2; die "the Windows journey build failed (log: $build/journey-build.log)"; }
  mkdir -p "$out"
  rm -f "$out"/*.png "$out"/steps.txt
  export JOURNEY_INNER=1 JOURNEY_STARTED=$started
  args=(--build-dir "$(cd "$build" && pwd)" --out "$(cd "$out" && pwd)")
  exec 9>"$build/journey.lock"
  flock -n 9 || die "another journey runs on $build"
  screen_args="-screen 0 1100x850x24 -dpi 96 -nolisten tcp"
  if unshare -rn true 2>/dev/null; then
    exec unshare -rn bash -c 'ip link set lo up 2>/dev/null || true; exec xvfb-run --auto-servernum \
      --server-args="$1" bash "$0" "${@:2}"' "$0" "$screen_args" "${args[@]}"
  fi
  echo "journey-wine: no private network here; port 5037 must be free" >&2
  exec xvfb-run --auto-servernum --server-args="$screen_args" bash "$0" "${args[@]}"
fi

# ---- inside the virtual display ----
work=$(mktemp -d "${TMPDIR:-/tmp}/journey-wine.XXXXXX")
svc_log="$work/service.log" st_log="$work/station.log" adb_log="$work/adb.log"
phones="$work/phones.json" sim_log="$work/phonesim.jsonl"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d;winebrowser.exe=d"
pids=()
svc_pid=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
step=0
# A command that fails under `set -e` says where, instead of ending the journey without a word.
trap 'fail "a command failed at line $LINENO: $BASH_COMMAND"' ERR
summary() { echo "$*" | tee -a "$out/steps.txt"; }
fail() {
  echo "--- the station's last lines" >&2; tail -25 "$st_log" >&2 || true
  echo "--- logs: $work" >&2
  die "step $step: $*"
}

if [[ ! -f "$WINEPREFIX/.station-fonts" ]]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot --init </dev/null >/dev/null 2>&1 || die "wineboot could not make the prefix"
  "$WINE" winecfg -v win10 </dev/null >/dev/null 2>&1 || die "winecfg could not select Windows 10"
  # The prefix has neither Segoe UI nor Georgia: stand-ins so that the painter's text draws.
  for pair in "Segoe UI=DejaVu Sans" "Georgia=DejaVu Serif"; do
    "$WINE" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${pair%%=*}" /t REG_SZ \
      /d "${pair#*=}" /f </dev/null >/dev/null 2>&1 || die "could not map the font ${pair%%=*}"
  done
  wineserver -w
  touch "$WINEPREFIX/.station-fonts"
fi
# Every run starts unpaired, with no installed copy.
rm -rf "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Tamsel Vaze" \
  "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Programs/Tamsel Vaze"* 2>/dev/null || true

wait_for() {
  local file=$1 pattern=$2 limit=${3:-60}
  for ((i = 0; i < limit * 10; i++)); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "gave up waiting for \"$pattern\" in $(basename "$file")"
}
current_screen() { tr -d '\r' <"$st_log" | grep -o 'screen: .*' | tail -1 | cut -c9-; }
expect_screen() {
  local want=$1 limit=${2:-30} now=""
  for ((i = 0; i < limit * 10; i++)); do
    now=$(current_screen)
    [[ "$now" == "$want"* ]] && return 0
    sleep 0.1
  done
  fail "the window shows \"$now\", not \"$want\""
}
shot() {
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$out" "$step" "$1")
  sleep "${2:-1}"
  import -window root "$file"
  summary "$(printf '%02d %-22s %s' "$step" "$1" "$(current_screen)")"
}
x() { python3 "$root/scripts/x-input.py" "$@"; }
phones_now() { python3 "$root/scripts/journey-phones.py" describe "$phones" "$@"; }
job_outcome() {
  curl -fsS "$url/dev/state" | python3 -c '
import json, sys
jobs = [j for j in json.load(sys.stdin)["jobs"] if j.get("kind") == "install" and (j.get("payload") or {}).get("serial") == sys.argv[1]]
r = (jobs[-1].get("result") or {}) if jobs else None
outcome = ((r or {}).get("data") or {}).get("outcome")
print("" if r is None else "running" if not r else outcome or ("installed" if r.get("ok") else "failed"))' "$1"
}
expect_job() {
  local got=""
  for ((i = 0; i < 150; i++)); do
    got=$(job_outcome "$1")
    [[ "$got" == "$2" ]] && return 0
    sleep 0.1
  done
  fail "the service's install job for $1 is \"$got\", not \"$2\""
}
connection() { tr -d '\r' <"$st_log" | grep -E ' (online|offline)$' | tail -1 | grep -oE '(online|offline)$' || true; }
expect_connection() {
  for ((i = 0; i < ${2:-60} * 10; i++)); do [[ "$(connection)" == "$1" ]] && return 0; sleep 0.1; done
  fail "the station is \"$(connection)\", not \"$1\""
}

phones_now
python3 "$root/scripts/fake-adb-server.py" --port 5037 --description "$phones" --log "$adb_log" &
pids+=($!)
wait_for "$adb_log" "listening" 10
start_service() {
  "$root/$linux/bin/devservice" --listen "127.0.0.1:${1:-0}" --state "$work/service.json" >"$work/url" 2>>"$svc_log" &
  svc_pid=$!
  pids+=($svc_pid)
  wait_for "$work/url" "http" 10
}
start_service
url=$(head -n1 "$work/url")
port=${url##*:}

wineserver -p </dev/null >/dev/null 2>&1
"$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 || die "wine does not start programs"
# The simulator reads its description through Windows paths: Z: is the Linux root.
winpath() { echo "Z:${1//\//\\}"; }
PHONESIM_CONFIG=$(winpath "$phones") PHONESIM_LOG=$(winpath "$sim_log") \
  "$WINE" explorer "/desktop=journey,1100x850" "$build/bin/station.exe" --host "$url" </dev/null >"$st_log" 2>&1 &
st_pid=$!
pids+=($st_pid)
x move 1090 840

wait_for "$st_log" "screen: sign-in" 90
wait_for "$svc_log" "pair" 30
shot pairing 2
curl -fsS -o /dev/null -d account=dealer "$url/dev/approve"
wait_for "$st_log" "signed in as" 30
expect_screen "no_phone"
shot no-phone 2
summary "-- no step for a phone with USB debugging off: wine lists no USB devices"
phones_now KY0001:unauthorized
expect_screen "asking"
shot phone-asking 2
phones_now KY0001:device
expect_screen "ready"
shot ready 2

# IsDialogMessage walks the buttons: Tab reaches the primary button (the first of them) from the
# window itself, and Space presses the focused button.
press_primary() { x key Tab; sleep 0.3; x key space; }
# Message boxes logged so far: a journey's answers start after the ones an earlier install asked.
boxes_logged() { tr -d '\r' <"$st_log" | grep -c 'message box: ' || true; }
answer_questions() {
  local seen=$boxes_before line head now
  for ((i = 0; i < 1200; i++)); do
    now=$(current_screen)
    for end in "$@"; do [[ "$now" == "$end"* ]] && return 0; done
    line=$(tr -d '\r' <"$st_log" | grep 'message box: ' | sed -n "$((seen + 1))p" || true)
    if [[ -n "$line" ]]; then
      seen=$((seen + 1))
      [[ "$line" == *answered* ]] && continue
      head=$(echo "$line" | sed 's/.*message box: "\(.*\)"$/\1/')
      case "$head" in
        "Simple phone?") shot question-simple-phone 1; x key n ;;
        "Texts on this phone?") shot question-texts 1; x key y ;;
        "Email on this phone?") shot question-email 1; x key n ;;
        *) shot unexpected-box 1; fail "the window asked something the journey does not expect: $head" ;;
      esac
    fi
    sleep 0.1
  done
  fail "the install did not end within 2 minutes (the window shows \"$(current_screen)\")"
}
boxes_before=$(boxes_logged)
press_primary
expect_screen "installing" 15
answer_questions done install_failed not_here
expect_screen "done" 1
shot done 2
expect_job KY0001 installed

expect_connection online 5
kill "$svc_pid"
wait "$svc_pid" 2>/dev/null || true
expect_connection offline
shot service-gone 2
start_service "$port"
expect_connection online 90
expect_screen "done"
shot service-back 2

phones_now
expect_screen "no_phone"
shot unplugged 2
phones_now KY0002:device
expect_screen "ready"
shot next-phone 2
curl -fsS -o /dev/null -d path=/api/v1/tamsel-installer/artifact -d status=403 \
  -d body='{"detail":{"code":"phone_belongs_to_another_dealer","message":"This phone belongs to another dealer."}}' \
  "$url/dev/script"
boxes_before=$(boxes_logged)
press_primary
expect_screen "installing" 15
answer_questions not_here done install_failed
expect_screen "not_here"
shot refused 2
expect_job KY0002 refused

# The about box from the window's system menu (its last item, so Up from the top reaches it),
# away with Escape; then closed by the dealer with Alt+F4, who confirms: the ordered shutdown runs.
x combo Alt_L space
sleep 0.5
x key Up Return
sleep 0.5
shot about 1
x key Escape
sleep 0.5
x combo Alt_L F4
wait_for "$st_log" 'message box: "Close Tamsel Vaze?"' 10
shot close-question 1
x key y
for ((i = 0; i < 300; i++)); do kill -0 "$st_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$st_pid" 2>/dev/null && fail "the station did not stop within 30 s of its window closing"
grep -q "stopping: the window was closed" "$st_log" || fail "closing the window did not run the shutdown"
grep -q '"kill-server"' "$sim_log" || fail "the shutdown did not stop the adb server"
summary "closed by the dealer: the ordered shutdown ran (adb's server was told to stop)"

montage "$out"/[0-9]*.png -tile 4x -geometry 460x356+10+10 -background '#d8dde3' -label '%t' -pointsize 14 \
  "$out/contact-sheet.png"
echo "the Windows journey took $(($(date +%s) - JOURNEY_STARTED)) s; every step showed what it should"
echo "pictures: $out (contact sheet: $out/contact-sheet.png)"
echo "logs: $work"
