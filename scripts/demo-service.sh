#!/usr/bin/env bash
# The station against the development service, end to end, on this computer:
#   1. start the service and the station (which installs itself into a temporary home),
#   2. approve the pairing with curl, as the approval page's button would,
#   3. show the session (hello, heartbeats),
#   4. stop the service and start it again: the station takes the HTTP road, then redials,
#   5. revoke the station: it pairs again, approved again with curl,
#   6. stop both.
# Everything the station writes (its installed copy, sign-in, lock) lands in a temporary folder.
#
#   scripts/demo-service.sh [--build-dir DIR] [--idle-cpu]
#
# --idle-cpu also measures the CPU time the connected station uses over 60 idle seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

build=build/linux
idle=false
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build="$2"; shift 2 ;;
    --idle-cpu) idle=true; shift ;;
    *) echo "usage: $0 [--build-dir DIR] [--idle-cpu]" >&2; exit 2 ;;
  esac
done
if [[ ! -x "$build/bin/station" || ! -x "$build/bin/devservice" ]]; then
  [[ -f "$build/CMakeCache.txt" ]] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$build_jobs" --target station devservice
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/station-demo.XXXXXX")
mkdir -p "$work"/{home,data,config,cache,local,run}
chmod 700 "$work/run"
export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/run" LOCALAPPDATA="$work/local"
svc_log="$work/service.log"
st_log="$work/station.log"
installed="$XDG_DATA_HOME/Tamsel Vaze Vozuvi Rozevav/TamselVazeDealerStation"
svc_pid=""
st_pid=""

say() { printf '\n== %s\n' "$*"; }

# Waits until the file holds a line matching the pattern (at most $3 seconds, 60 by default).
wait_for() {
  local file=$1 pattern=$2 limit=${3:-60}
  for ((i = 0; i < limit * 10; i++)); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "gave up waiting for \"$pattern\" in $file" >&2
  return 1
}

# Lines of the file that match, counted.
count() { grep -c -- "$2" "$1" 2>/dev/null || true; }

start_service() {
  local listen=$1
  : >"$work/url"
  "$build/bin/devservice" --listen "$listen" --state "$work/service.json" >"$work/url" 2>>"$svc_log" &
  svc_pid=$!
  wait_for "$work/url" "http" 10
  url=$(head -n1 "$work/url")
}

stop_service() {
  if [[ -n "$svc_pid" ]]; then
    kill "$svc_pid" 2>/dev/null || true
    wait "$svc_pid" 2>/dev/null || true
    svc_pid=""
  fi
}

# The installed copy's process: the one whose program is the file in our temporary folder.
find_station() {
  for exe in /proc/[0-9]*/exe; do
    if [[ "$(readlink "$exe" 2>/dev/null)" == "$installed" ]]; then
      basename "$(dirname "$exe")"
      return 0
    fi
  done
  return 1
}

cleanup() {
  [[ -n "$st_pid" ]] && kill "$st_pid" 2>/dev/null || true
  stop_service
}
trap cleanup EXIT

# Approves the pairing whose address the station logged (the form the approval page posts).
approve_logged() {
  local nth=$1 page code
  page=$(grep -o 'approve it at http[^ ]*' "$st_log" | sed -n "${nth}p" | cut -d' ' -f4)
  code=${page##*user_code=}
  echo "approval page: $page"
  curl -fsS -o /dev/null -d "user_code=$code" -d account=dealer "${page%%\?*}"
  echo "approved $code for the dealer account"
}

say "starting the development service"
start_service 127.0.0.1:0
port=${url##*:}
echo "service at $url (log: $svc_log)"

say "starting the station (it installs itself into $XDG_DATA_HOME and starts from there)"
"$build/bin/station" --host "$url" 2>>"$st_log" &
st_pid=$!
wait_for "$st_log" "approve it at" 60
# The first start becomes its installed copy in place (exec, same process), so there is no
# launcher to wait for: waiting for it would wait for the station's end.
found=$(find_station) || { echo "the installed station is not running" >&2; exit 1; }
st_pid=$found
echo "station running as process $st_pid (log: $st_log)"

say "pairing: approving with curl"
approve_logged 1
wait_for "$svc_log" "hello" 30
wait_for "$st_log" "signed in as" 30

say "session: waiting for a heartbeat (the station's beat is set in src/station/session.cpp)"
wait_for "$svc_log" ": heartbeat$" 40

if $idle; then
  say "idle CPU of the connected station over 60 s"
  ticks=$(getconf CLK_TCK)
  # Nanoseconds on the CPU, summed over the station's threads (none start or end while it idles).
  cpu_ns() { local sum=0 t; for t in /proc/"$st_pid"/task/*/schedstat; do sum=$((sum + $(cut -d' ' -f1 "$t"))); done; echo "$sum"; }
  read -r -a before < <(cut -d')' -f2- "/proc/$st_pid/stat")
  ns_before=$(cpu_ns)
  sleep 60
  read -r -a after < <(cut -d')' -f2- "/proc/$st_pid/stat")
  ns_after=$(cpu_ns)
  # utime and stime are fields 14 and 15 of the stat line: 12 and 13 after the name.
  used=$(( (after[11] + after[12]) - (before[11] + before[12]) ))
  echo "CPU over 60 s: utime+stime $used ticks of 1/$ticks s; scheduler: $(( (ns_after - ns_before) / 1000 )) us"
fi

say "stopping the service for 10 s"
stop_service
wait_for "$st_log" "offline" 30
sleep 10
say "starting it again on port $port, refusing the first socket: the station takes the HTTP road"
beats_before=$(count "$svc_log" "heartbeat over HTTP")
hellos_before=$(count "$svc_log" ": hello")
start_service "127.0.0.1:$port"
curl -fsS -o /dev/null -d path=/ws/tamsel-station -d status=503 -d count=1 "$url/dev/script"
for ((i = 0; i < 900; i++)); do
  (( $(count "$svc_log" "heartbeat over HTTP") > beats_before )) && break
  sleep 0.1
done
(( $(count "$svc_log" "heartbeat over HTTP") > beats_before )) || { echo "no HTTP heartbeat" >&2; exit 1; }
echo "HTTP heartbeat answered"
for ((i = 0; i < 900; i++)); do
  (( $(count "$svc_log" ": hello") > hellos_before )) && break
  sleep 0.1
done
(( $(count "$svc_log" ": hello") > hellos_before )) || { echo "no redial" >&2; exit 1; }
echo "the station redialled: a new hello"

say "revoking the station: it pairs again"
curl -fsS -o /dev/null -d how=frame "$url/dev/revoke"
wait_for "$svc_log" "removed from its account" 30
for ((i = 0; i < 300; i++)); do
  (( $(count "$st_log" "approve it at") >= 2 )) && break
  sleep 0.1
done
approve_logged 2
for ((i = 0; i < 300; i++)); do
  (( $(count "$st_log" "signed in as") >= 2 )) && break
  sleep 0.1
done
(( $(count "$st_log" "signed in as") >= 2 )) || { echo "no second sign-in" >&2; exit 1; }
# The new pairing makes a new station on the service.
wait_for "$svc_log" "station 2: hello" 30

say "stopping both"
kill "$st_pid"
for ((i = 0; i < 100; i++)); do kill -0 "$st_pid" 2>/dev/null || break; sleep 0.1; done
st_pid=""
stop_service
trap - EXIT

say "service log"
cat "$svc_log"
say "station log"
cat "$st_log"
echo
echo "logs and the temporary home are in $work"
