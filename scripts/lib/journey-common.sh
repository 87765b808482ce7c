# shellcheck shell=bash
# What the journeys (journey.sh, journey-wine.sh) have in common, and the few helpers the bench and
# the demo runner (bench-journey.sh, run-station.sh) share with them. Sourced from the repository's
# root after `set -euo pipefail`, once the script has set `root`; messages start with the script's
# own name.
#
# The sourcing script sets build and out (folders); inside a journey also st_pid (the station),
# devservice (the development service's binary), and the functions press_primary (the dealer's
# "Set up", which first counts boxes_before=$(boxes_logged) and screens_before=$(screens_logged)) and answer (a message box answered
# with the key of the given letter, as the window's own toolkit takes it).
# Variables pass both ways between this file and the script that sources it:
# shellcheck disable=SC2154,SC2034

tool=${0##*/}
tool=${tool%.sh}
# shellcheck source=scripts/lib/jobs.sh
source "$root/scripts/lib/jobs.sh"
# The script by a path that holds wherever it was started from (it has moved to the root since).
self="$root/scripts/${0##*/}"
started=$(date +%s)

die() { echo "$tool: $*" >&2; exit 1; }

# --build-dir DIR and --out DIR; --idle SECONDS too where the script has set `idle` beforehand.
read_options() {
  local usage="usage: $0 [--build-dir DIR] [--out DIR]${idle+ [--idle SECONDS]}"
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --build-dir | --out | --idle) [[ $# -ge 2 ]] || { echo "$usage" >&2; exit 2; } ;;&
      --build-dir) build=$2 ;;
      --out) out=$2 ;;
      --idle)
        [[ -v idle ]] || { echo "$usage" >&2; exit 2; }
        [[ "$2" =~ ^[0-9]+$ ]] || { echo "$tool: --idle takes whole seconds, not \"$2\"" >&2; exit 2; }
        idle=$2 ;;
      *) echo "$usage" >&2; exit 2 ;;
    esac
    shift 2
  done
}

need_tools() {  # hint tool...: each tool is on the PATH, or the hint says what brings it
  local hint=$1 t
  for t in "${@:2}"; do command -v "$t" >/dev/null || die "no $t: $hint"; done
}

# A home of the station's own inside $work, so that its installed copy, sign-in and lock never touch
# the user's: `env "${home_env[@]}" station ...` runs it there.
private_home() {
  mkdir -p "$work"/{home,data,config,cache,local,run}
  chmod 700 "$work/run"
  home_env=(HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/run" LOCALAPPDATA="$work/local")
}
# The home goes once the station has stopped, the logs stay: its installed copy alone is the size
# of the program (150 MB with its debugging information), and every run would leave one behind.
drop_private_home() { rm -rf "${work:?}"/{home,data,config,cache,local,run}; }

# Runs the command in a network of its own (loopback only) when the system lets us make one, so
# that the adb ports meet no other server; where it does not, the ports must be free.
in_private_network() {  # ports command...
  if unshare -rn true 2>/dev/null; then
    unshare -rn bash -c 'ip link set lo up 2>/dev/null || true; exec "$@"' _ "${@:2}"
  else
    echo "$tool: no private network here; $1 must be free" >&2
    "${@:2}"
  fi
}

pids=()
kill_started() { local p; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }

wait_for() {  # file pattern [seconds]: a whole line of the file matches the (grep) pattern
  local file=$1 pattern=$2 limit=${3:-60} i lines
  for ((i = 0; i < limit * 10; i++)); do
    # Only lines already ended count: a line still being written (a service's address half out)
    # would match early and be read cut short.
    lines=$(wc -l <"$file" 2>/dev/null) || lines=0
    ((lines > 0)) && head -n "$lines" -- "$file" | grep -q -- "$pattern" && return 0
    sleep 0.1
  done
  [[ -z ${journey_inside:-} ]] || fail "gave up waiting for \"$pattern\" in $(basename "$file")"
  tail -20 "$file" >&2 || true
  die "gave up waiting for \"$pattern\" in $file"
}

# ---- a journey, outside the virtual display ----

# The Linux journey's tree (build unless it is configured otherwise, when it is build-journey beside
# it): the phone simulator (tools/phonesim) built in as adb, the development service's test signers
# as the expected certificates, and USB presence read from the tree build/usb-devices, which the
# journey writes. Configured on the first run; later runs rebuild only what changed.
journey_tree() {
  build=${build%/}
  if [[ -f "$build/CMakeCache.txt" ]] && ! grep -q '^STATION_STANDIN_ADB:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "$tool: $build is not a journey build; using $build-journey" >&2
    build="$build-journey"
  fi
  mkdir -p "$build"
  python3 "$root/scripts/journey-phones.py" settings "$build/journey-settings.json"
  [[ -f "$build/CMakeCache.txt" ]] && return 0
  local dir
  dir=$(cd "$build" && pwd)
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSTATION_TESTS=OFF \
    -DSTATION_STANDIN_ADB=ON -DSTATION_ADB_STANDIN=phonesim -DSTATION_SETTINGS="$dir/journey-settings.json" \
    -DSTATION_USB_DEVICES="$dir/usb-devices" >"$build/journey-configure.log" 2>&1 ||
    { tail -30 "$build/journey-configure.log" >&2; rm -f "$build/CMakeCache.txt"
      die "configuring $build failed (log: $build/journey-configure.log)"; }
}

journey_build() {  # what target...: the build's output goes to a log, whose end shows on a failure
  cmake --build "$build" -j"$build_jobs" --target "${@:2}" >"$build/journey-build.log" 2>&1 ||
    { tail -30 "$build/journey-build.log" >&2; die "$1 build failed (log: $build/journey-build.log)"; }
}

# This script again, in a virtual display of the given size and a private network. One journey at a
# time per build: its USB tree and adb port are shared.
enter_display() {  # WIDTHxHEIGHT [option...]
  local args=(--build-dir "$(cd "$build" && pwd)" --out "$(cd "$out" && pwd)" "${@:2}")
  export JOURNEY_INNER=1 JOURNEY_STARTED=$started
  exec 9>"$build/journey.lock"
  flock -n 9 || die "another journey runs on $build"
  in_private_network "port 5037" xvfb-run --auto-servernum \
    --server-args="-screen 0 ${1}x24 -dpi 96 -nolisten tcp" bash "$self" "${args[@]}"
  exit
}

# ---- a journey, inside the virtual display ----

# A folder for the logs, and failures that say at which step: a command that fails under `set -e`
# says where, instead of ending the journey without a word.
inside_display() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$tool.XXXXXX")
  svc_log="$work/service.log" st_log="$work/station.log" adb_log="$work/adb.log"
  phones="$work/phones.json" sim_log="$work/phonesim.jsonl"
  svc_pid="" step=0 failed="" journey_inside=1
  set -E
  trap 'command_failed "$LINENO"' ERR
}
command_failed() {  # line
  # In a subshell (a command substitution, a pipeline's part) the command that waits for it reports.
  [[ $BASHPID == "$$" ]] || return 0
  fail "a command failed at line $1 of ${BASH_SOURCE[1]##*/}: $BASH_COMMAND"
}
fail() {
  echo "--- the station's last lines" >&2; tail -25 "$st_log" >&2 || true
  echo "--- logs: $work" >&2
  # The exit's clean-up must not wait for a station that may hang: it is why the journey failed.
  failed=1
  die "step $step: $*"
}
summary() { echo "$*" | tee -a "$out/steps.txt"; }

# The station's log as lines: under wine they end in "\r", which anchored patterns would not meet.
station_log() { tr -d '\r' <"$st_log"; }
# The screen the station names last in its log ("" before the first).
current_screen() { station_log | grep -o 'screen: .*' | tail -1 | cut -c9- || true; }
expect_screen() {  # want [seconds]: the window shows `want` (a prefix: "installing" takes every step)
  local want=$1 limit=${2:-30} now="" i
  for ((i = 0; i < limit * 10; i++)); do
    now=$(current_screen)
    [[ "$now" == "$want"* ]] && return 0
    sleep 0.1
  done
  fail "the window shows \"$now\", not \"$want\""
}
shot() {  # name [settle seconds]: the whole screen, cut to the windows on it where shot_trim is set
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$out" "$step" "$1")
  sleep "${2:-1}"
  import -window root "$file"
  [[ -z ${shot_trim:-} ]] || convert "$file" -trim +repage "$file"
  summary "$(printf '%02d %-22s %s' "$step" "$1" "$(current_screen)")"
}
x() { python3 "$root/scripts/x-input.py" "$@"; }
phones_now() { python3 "$root/scripts/journey-phones.py" describe "$phones" "$@"; }

start_service() {  # [port]
  # Emptied here, not by the child's redirection: a restarted service's file must not show the
  # last one's address to the wait below before the child has got round to emptying it.
  : >"$work/url"
  "$devservice" --listen "127.0.0.1:${1:-0}" --state "$work/service.json" >>"$work/url" 2>>"$svc_log" &
  svc_pid=$!
  pids+=("$svc_pid")
  wait_for "$work/url" "http" 10
  url=$(head -n1 "$work/url")
  port=${url##*:}
}
service_state() { curl -fsS "$url/dev/state"; }
# How the service's last install job for the serial ended: the outcome its result names (installed,
# refused, ...), else installed or failed by its "ok"; running while it has no result; "" with no job.
job_outcome() {  # serial
  service_state | python3 -c '
import json, sys
jobs = [j for j in json.load(sys.stdin)["jobs"] if j.get("kind") == "install" and (j.get("payload") or {}).get("serial") == sys.argv[1]]
r = (jobs[-1].get("result") or {}) if jobs else None
outcome = ((r or {}).get("data") or {}).get("outcome")
print("" if r is None else "running" if not r else outcome or ("installed" if r.get("ok") else "failed"))' "$1"
}
expect_job() {  # serial outcome: the service has heard how the job ended
  local got="" i
  for ((i = 0; i < 150; i++)); do
    got=$(job_outcome "$1")
    [[ "$got" == "$2" ]] && return 0
    sleep 0.1
  done
  fail "the service's install job for $1 is \"$got\", not \"$2\""
}
connection() { station_log | grep -E ' (online|offline)$' | tail -1 | grep -oE '(online|offline)$' || true; }
expect_connection() {  # online|offline [seconds]
  local i
  for ((i = 0; i < ${2:-60} * 10; i++)); do [[ "$(connection)" == "$1" ]] && return 0; sleep 0.1; done
  fail "the station is \"$(connection)\", not \"$1\""
}

# Screens named so far, and a screen named since the dealer's press: a busy machine may look only
# after the station has gone on past a screen it showed for a moment (installing, then turned away).
screens_logged() { station_log | grep -c 'screen: ' || true; }
expect_since_press() {  # want [seconds]: a prefix, as expect_screen takes it
  local want=$1 limit=${2:-30} shown i
  for ((i = 0; i < limit * 10; i++)); do
    while read -r shown; do [[ "$shown" == "$want"* ]] && return 0; done < <(station_log | grep -o 'screen: .*' |
      tail -n +"$((screens_before + 1))" | cut -c9-)
    sleep 0.1
  done
  fail "the window has not shown \"$want\" since the press (it shows \"$(current_screen)\")"
}

# Message boxes logged so far: an install's questions are the ones after those counted at its press.
boxes_logged() { station_log | grep -c 'message box: ' || true; }
# The dealer's answers, by each box's headline: the full phone, with texts, without email.
answer_questions() {  # screen...: until the window shows one of these
  local seen=$boxes_before line head now end i
  for ((i = 0; i < 1200; i++)); do
    now=$(current_screen)
    for end in "$@"; do [[ "$now" == "$end"* ]] && return 0; done
    line=$(station_log | grep 'message box: ' | sed -n "$((seen + 1))p" || true)
    if [[ -n "$line" ]]; then
      seen=$((seen + 1))
      [[ "$line" == *answered* ]] && continue
      head=${line##*message box: \"}
      head=${head%\"}
      case "$head" in
        "Simple phone?") shot question-simple-phone 1; answer n ;;
        "Texts on this phone?") shot question-texts 1; answer y ;;
        "Email on this phone?") shot question-email 1; answer n ;;
        *) shot unexpected-box 1; fail "the window asked something the journey does not expect: $head" ;;
      esac
    fi
    sleep 0.1
  done
  fail "the install did not end within 2 minutes (the window shows \"$(current_screen)\")"
}

# The service goes away and comes back on the same address, still knowing this station.
service_away_and_back() {
  expect_connection online 5
  kill "$svc_pid"
  wait "$svc_pid" 2>/dev/null || true
  expect_connection offline
  shot service-gone 2
  start_service "$port"
  expect_connection online 90
  expect_screen "done"
  shot service-back 2
}

# The phone on the ready screen belongs to another dealer: the service's installer turns it away.
turned_away() {  # serial
  curl -fsS -o /dev/null -d path=/api/v1/tamsel-installer/artifact -d status=403 \
    -d body='{"detail":{"code":"phone_belongs_to_another_dealer","message":"This phone belongs to another dealer."}}' \
    "$url/dev/script"
  press_primary
  expect_since_press "installing" 15
  answer_questions not_here "done" install_failed
  expect_screen "not_here"
  shot refused 2
  expect_job "$1" refused
}

# The dealer confirms the close the window asks about: the ordered shutdown runs.
confirm_close() {  # seconds the station may take to stop
  local i
  wait_for "$st_log" 'message box: "Close Tamsel Vaze?"' 10
  shot close-question 1
  answer y
  for ((i = 0; i < $1 * 10; i++)); do kill -0 "$st_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$st_pid" 2>/dev/null && fail "the station did not stop within $1 s of its window closing"
  grep -q "stopping: the window was closed" "$st_log" || fail "closing the window did not run the shutdown"
  grep -q '"kill-server"' "$sim_log" || fail "the shutdown did not stop the adb server"
  summary "closed by the dealer: the ordered shutdown ran (adb's server was told to stop)"
}

finish() {  # what ("the journey") thumbnail-size: the contact sheet and the closing lines
  montage "$out"/[0-9]*.png -tile 4x -geometry "$2+10+10" -background '#d8dde3' -label '%t' -pointsize 14 \
    "$out/contact-sheet.png"
  echo "$1 took $(($(date +%s) - JOURNEY_STARTED)) s; every step showed what it should"
  echo "pictures: $out (contact sheet: $out/contact-sheet.png)"
  echo "logs: $work"
}
