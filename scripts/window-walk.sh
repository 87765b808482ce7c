#!/usr/bin/env bash
# The Linux station's window, screen by screen, in a virtual display: a PNG per step under
# build/linux/window-walk/ (or --out DIR), and the start-up, repaint and idle figures.
#
#   scripts/window-walk.sh [--build-dir DIR] [--out DIR] [--idle SECONDS]
#
# Steps: pairing (the sign-in screen) → approved, no phone → a phone plugged in, asking to allow
# this computer → ready to install → the keyboard's focus → the about box from the title bar's menu
# → the close question → closed by the dealer, which runs the ordered shutdown. The development service (devservice) answers
# for the Tamsel Vaze service; a small stand-in adb server (scripts/fake-adb-server.py) reports the
# phone, as the adb server reports a real one. Everything runs in a network namespace of its own
# when the system allows one, so the walk's adb port never meets another adb server; its
# home, data and lock live in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build/linux
out=""
idle=30
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --idle) idle="$2"; shift 2 ;;
    *) echo "usage: $0 [--build-dir DIR] [--out DIR] [--idle SECONDS]" >&2; exit 2 ;;
  esac
done
[[ -n "$out" ]] || out="$build/window-walk"
die() { echo "window-walk: $*" >&2; exit 1; }

if [[ -z "${WINDOW_WALK_INNER:-}" ]]; then
  for tool in xvfb-run import identify python3 curl; do command -v "$tool" >/dev/null || die "no $tool: run scripts/setup-linux.sh"; done
  if [[ ! -x "$build/bin/station" || ! -x "$build/bin/devservice" ]]; then
    cmake --preset linux >/dev/null
    nice -n 10 cmake --build --preset linux -j2 --target station devservice
  fi
  mkdir -p "$out"
  rm -f "$out"/*.png "$out"/figures.txt
  export WINDOW_WALK_INNER=1
  args=(--build-dir "$(cd "$build" && pwd)" --out "$(cd "$out" && pwd)" --idle "$idle")
  # A private network (loopback only) when the system lets us make one.
  if unshare -rn true 2>/dev/null; then
    exec unshare -rn bash -c 'ip link set lo up 2>/dev/null || true; exec xvfb-run --auto-servernum \
      --server-args="-screen 0 2048x1536x24 -dpi 96 -nolisten tcp" bash "$0" "$@"' "$0" "${args[@]}"
  fi
  echo "window-walk: no private network here; port 5037 must be free" >&2
  exec xvfb-run --auto-servernum --server-args="-screen 0 2048x1536x24 -dpi 96 -nolisten tcp" bash "$0" "${args[@]}"
fi

# ---- inside the virtual display ----
work=$(mktemp -d "${TMPDIR:-/tmp}/window-walk.XXXXXX")
mkdir -p "$work"/{home,data,config,cache,local,run}
chmod 700 "$work/run"
svc_log="$work/service.log" st_log="$work/station.log" adb_log="$work/adb.log" phone="$work/phone"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
echo none >"$phone"

wait_for() {  # file pattern [seconds]
  local file=$1 pattern=$2 limit=${3:-60}
  for ((i = 0; i < limit * 10; i++)); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "--- $file" >&2; tail -20 "$file" >&2 || true
  die "gave up waiting for \"$pattern\" in $file"
}
step=0
shot() {  # name: the whole screen, cut to the window
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$out" "$step" "$1")
  sleep "${2:-1}"
  import -window root "$file"
  convert "$file" -trim +repage "$file"
  echo "saved $file"
}

python3 "$root/scripts/fake-adb-server.py" --port 5037 --phone "$phone" --log "$adb_log" &
pids+=($!)
wait_for "$adb_log" "listening" 10

"$build/bin/devservice" --listen 127.0.0.1:0 --state "$work/service.json" >"$work/url" 2>"$svc_log" &
pids+=($!)
wait_for "$work/url" "http" 10
url=$(head -n1 "$work/url")

# Starts a station program with the walk's home, logging to the file; its process id in $!.
# BROWSER: the approval page "opens" without a browser, as a dealer's would.
start_station() {  # program log
  env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/run" LOCALAPPDATA="$work/local" BROWSER=true \
    "$1" --host "$url" 2>"$2" &
  pids+=($!)
}
start_station "$build/bin/station" "$st_log"
st_pid=$!

wait_for "$st_log" "the window is painted" 60
wait_for "$svc_log" "pair" 30
shot pairing 2

curl -fsS -o /dev/null -d account=dealer "$url/dev/approve"
wait_for "$svc_log" "hello" 30
shot no-phone 2

echo unauthorized >"$phone"
wait_for "$adb_log" "phone unauthorized" 10
shot phone-asking 2

echo device >"$phone"
wait_for "$adb_log" "phone device" 10
shot ready 2

# Idle: the window open on the ready screen, nothing changing.
ticks=$(getconf CLK_TCK)
read -r -a before < <(cut -d')' -f2- "/proc/$st_pid/stat")
sleep "$idle"
read -r -a after < <(cut -d')' -f2- "/proc/$st_pid/stat")
# utime and stime are fields 14 and 15 of the stat line: 12 and 13 after the name.
used=$(((after[11] + after[12]) - (before[11] + before[12])))

{
  echo "first start (copies itself into the install folder) to the first paint: $(grep -o 'painted, [0-9]* ms' "$st_log" | head -1 | grep -o '[0-9]*') ms"
  echo "idle CPU with the window open on the ready screen over $idle s: $used ticks of 1/$ticks s ($(awk -v u="$used" -v t="$ticks" -v s="$idle" 'BEGIN { printf "%.2f", 100 * u / t / s }') % of one core)"
} | tee "$out/figures.txt"

echo "the install step is not walked: this build has no install job yet" | tee -a "$out/figures.txt"

# The keyboard and the title bar, as a dealer uses them. Without a window manager the window is
# at the screen's corner and the keyboard follows the pointer; places are scaled from the 96-DPI
# window, 690 pixels wide with its frame.
x() { python3 "$root/scripts/x-input.py" "$@"; }
width=$(identify -format %w "$(ls "$out"/*-ready.png)")
at() { awk -v w="$width" -v x="$1" -v y="$2" 'BEGIN { s = w / 690; printf "%d %d", (x < 0 ? w + x * s : x * s), y * s }'; }
# shellcheck disable=SC2046
x move $(at 340 300)
x key Tab
shot ready-keyboard-focus 1
if [[ "$width" != 690 ]]; then
  # The title bar does not grow with the pane, so its places are known at 100 % only.
  echo "the about box and the close question are walked at 100 % only" | tee -a "$out/figures.txt"
  kill "$st_pid"
  echo "logs: $work"
  exit 0
fi
# shellcheck disable=SC2046
x click $(at -115 26)
sleep 0.5
x key Down Return
shot about 1
x key Escape
sleep 0.5
# shellcheck disable=SC2046
x click $(at -28 26)
shot close-question 1
x key Escape
sleep 0.5
grep -q "stopping" "$st_log" && die "the window closed although the dealer said no"
# Closed by the dealer, who says yes: the ordered shutdown runs.
# shellcheck disable=SC2046
x click $(at -28 26)
sleep 1
x combo Alt_L y
for ((i = 0; i < 150; i++)); do kill -0 "$st_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$st_pid" 2>/dev/null && die "the station did not stop within 15 s of its window closing"
grep -q "stopping: the window was closed" "$st_log" || die "closing the window did not run the shutdown"
grep -q "request host:kill" "$adb_log" || die "the shutdown did not stop the adb server"
echo "closing the window ran the ordered shutdown (the adb server was told to stop)"
# Started again from where it installed itself: the start a dealer has every day, with no copy.
installed="$work/data/Tamsel Vaze Vozuvi Rozevav/TamselVazeDealerStation"
start_station "$installed" "$work/station-again.log"
again=$!
wait_for "$work/station-again.log" "the window is painted" 60
echo "installed program's start to the first paint: $(grep -o 'painted, [0-9]* ms' "$work/station-again.log" | grep -o '[0-9]*') ms" |
  tee -a "$out/figures.txt"
kill "$again"
echo "logs: $work"
