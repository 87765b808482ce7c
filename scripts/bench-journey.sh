#!/usr/bin/env bash
# The station against what a dealer would use instead, measured side by side in one run, and the
# table of it (also kept in OUT/table.txt, with each part's raw output beside it):
#   1. a whole set-up of a simulated phone by the station's install job, against a bare bash
#      script issuing the same adb commands to the same simulated phone (bench_install_sim);
#   2. the CPU the station uses with its window open, signed in and watching, against Debian's adb
#      server doing nothing, over the same 60 s (from /proc, in a virtual display);
#   3. from a device event to the repainted window: the watch's settling time plus the rest
#      (bench_phone_watch's event to reading, bench_window_gtk's reading to repaint);
#   4. start-up to the first paint, and resident memory after fifty phones set up one after
#      another (after 10, 25 and 50: it must not grow with the phones).
#
#   scripts/bench-journey.sh [--build-dir DIR] [--out DIR] [--idle SECONDS]
#
# It takes about ten minutes, most of it the idle minute and the fifty phones; not part of the
# test command.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# shellcheck source=scripts/lib/journey-common.sh
source scripts/lib/journey-common.sh

build=build/linux
out=""
idle=60
read_options "$@"
[[ -n "$out" ]] || out="$build/bench-journey"

bin="$build/bin"

# Nanoseconds on the CPU of a process, summed over its threads.
cpu_ns() {
  local sum=0 t
  for t in /proc/"$1"/task/*/schedstat; do sum=$((sum + $(cut -d' ' -f1 "$t" 2>/dev/null || echo 0))); done
  echo "$sum"
}
# The adb server listening on a port: its process id.
adb_server() {
  local p
  for p in /proc/[0-9]*; do
    { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -q -- "tcp:$1 fork-server" && { basename "$p"; return 0; }
  done
  return 1
}

if [[ -n "${BENCH_JOURNEY_INNER:-}" ]]; then
  # ---- inside the virtual display (and the private network) ----
  work=$(mktemp -d "${TMPDIR:-/tmp}/bench-journey.XXXXXX")
  # shellcheck disable=SC2317  # run by the EXIT trap
  cleanup() {
    kill_started
    wait 2>/dev/null || true
    ANDROID_ADB_SERVER_PORT=15037 /usr/lib/android-sdk/platform-tools/adb kill-server >/dev/null 2>&1 || true
    rm -rf "$work"
  }
  trap cleanup EXIT

  echo "== 2 and 4: the station with its window, signed in and watching, against an idle adb server ($idle s)"
  private_home
  "$bin/devservice" --listen 127.0.0.1:0 --auto-approve dealer --state "$work/service.json" >"$work/url" 2>"$out/service.log" &
  pids+=("$!")
  wait_for "$work/url" "http" 10
  url=$(head -n1 "$work/url")
  env "${home_env[@]}" BROWSER=true "$bin/station" --host "$url" 2>"$out/station.log" &
  station=$!
  pids+=("$station")
  wait_for "$out/station.log" "the window is painted" 60
  wait_for "$out/station.log" "signed in as" 60
  wait_for "$out/service.log" "hello" 30
  ANDROID_ADB_SERVER_PORT=15037 /usr/lib/android-sdk/platform-tools/adb start-server >/dev/null 2>&1
  bare=$(adb_server 15037) || die "Debian's adb server did not start on port 15037"
  own=""
  for ((i = 0; i < 100; i++)); do own=$(adb_server 5037) && break; sleep 0.1; done
  [[ -n "$own" ]] || die "the station's adb server is not running"
  sleep 5  # the start-up's last readings settle
  s0=$(cpu_ns "$station") o0=$(cpu_ns "$own") b0=$(cpu_ns "$bare")
  sleep "$idle"
  s1=$(cpu_ns "$station") o1=$(cpu_ns "$own") b1=$(cpu_ns "$bare")
  kill -0 "$station" 2>/dev/null || die "the station ended during the idle minute"
  cat >"$out/idle.json" <<EOF
{"seconds": $idle, "station_ns": $((s1 - s0)), "station_adb_ns": $((o1 - o0)), "bare_adb_ns": $((b1 - b0)),
 "station_rss_kb": $(awk '/VmRSS/ {print $2}' "/proc/$station/status"),
 "first_paint_ms": $(grep -o 'painted, [0-9]* ms' "$out/station.log" | head -1 | grep -o '[0-9]*')}
EOF
  kill "$station"
  for ((i = 0; i < 100; i++)); do kill -0 "$station" 2>/dev/null || break; sleep 0.1; done

  echo "== 3 and 4: reading to repainted window, window to first paint (bench_window_gtk)"
  "$bin/bench_window_gtk" --benchmark_out="$out/window.json" --benchmark_out_format=json >"$out/window.log" 2>&1 ||
    { cat "$out/window.log"; die "bench_window_gtk failed"; }
  exit 0
fi

bash scripts/setup-linux.sh
if [[ "$build" == build/linux ]]; then cmake --preset linux >/dev/null; fi
cmake --build "$build" -j"$build_jobs" --target station devservice phonesim \
  bench_install_sim bench_phone_watch bench_window_gtk
mkdir -p "$out"
rm -f "$out"/*.json "$out"/*.txt "$out"/*.log
build=$(cd "$build" && pwd) out=$(cd "$out" && pwd)
bin="$build/bin"

echo "== 1 and 4: the install job against a bare script; fifty phones in a row (bench_install_sim)"
"$bin/bench_install_sim" --benchmark_filter='installAgainstShellScript|dayOfFiftyPhones' \
  --benchmark_out="$out/install.json" --benchmark_out_format=json >"$out/install.log" 2>&1 ||
  { cat "$out/install.log"; die "bench_install_sim failed"; }

# Kernel device events reach the system's own network namespace only: this part stays outside.
echo "== 3: device event to reading (bench_phone_watch)"
"$bin/bench_phone_watch" --benchmark_filter=deviceEventToReading \
  --benchmark_out="$out/watch.json" --benchmark_out_format=json >"$out/watch.log" 2>&1 ||
  { cat "$out/watch.log"; die "bench_phone_watch failed"; }

# The two adb servers in a private network, and a virtual display for the window.
in_private_network "ports 5037 and 15037" env BENCH_JOURNEY_INNER=1 xvfb-run --auto-servernum \
  "--server-args=-screen 0 1280x1024x24 -dpi 96 -nolisten tcp" \
  bash "$self" --build-dir "$build" --out "$out" --idle "$idle"

python3 - "$out" <<'EOF' | tee "$out/table.txt"
import json, sys
out = sys.argv[1]

def bench(file, name, needed=True):
    for b in json.load(open(f"{out}/{file}"))["benchmarks"]:
        if b["name"].split("/")[0] == name:
            if b.get("error_occurred"):
                if needed:
                    sys.exit(f"{name}: {b.get('error_message')}")
                return {"skipped": b.get("error_message")}
            return b
    sys.exit(f"{name}: not in {file}")

inst = bench("install.json", "installAgainstShellScript")
day = bench("install.json", "dayOfFiftyPhones")
# Causing a kernel device event needs root and a writable /sys.
event = bench("watch.json", "deviceEventToReading", needed=False)
repaint = bench("window.json", "BM_ReadingToRepaint")
opened = bench("window.json", "BM_OpenToFirstPaint")
idle = json.load(open(f"{out}/idle.json"))
settle = 300.0  # the watch reads USB again 300 ms after device events settle
repaint_ms = repaint["real_time"]
station_ms = idle["station_ns"] / 1e6
own_ms = idle["station_adb_ns"] / 1e6
bare_ms = idle["bare_adb_ns"] / 1e6

def verdict(ok): return "met" if ok else "MISSED"

rows = [
    ("1. set-up of a phone: station's install job", f"{inst['station_ms']:.0f} ms",
     f"bare script, same {inst['adb_calls']:.0f} adb calls: {inst['script_ms']:.0f} ms",
     f"overhead {inst['overhead_pct']:+.1f} % (goal <= 2 %): {verdict(inst['overhead_pct'] <= 2)}"),
    ("   processor time of the same", f"{inst['station_cpu_ms']:.0f} ms", f"{inst['script_cpu_ms']:.0f} ms", ""),
    (f"2. idle {idle['seconds']} s, window open, signed in, watching", f"station {station_ms:.1f} ms CPU",
     f"Debian's adb server: {bare_ms:.1f} ms CPU",
     f"{verdict(station_ms <= bare_ms)} (goal: no more); the station's own adb server: {own_ms:.1f} ms"),
    ("3. device event to repainted window", f"{event['real_time'] + repaint_ms:.1f} ms",
     f"settling {settle:.0f} ms + event to reading {event['real_time'] - settle:.1f} ms + repaint {repaint_ms:.1f} ms",
     f"{event['real_time'] - settle + repaint_ms:.1f} ms beyond the settling (goal <= 20 ms): "
     f"{verdict(event['real_time'] - settle + repaint_ms <= 20)}") if "skipped" not in event else
    ("3. device event to repainted window", "not measured", f"event to reading: {event['skipped']}",
     f"reading to repaint alone: {repaint_ms:.1f} ms"),
    ("4. start to first paint (first start, copies itself)", f"{idle['first_paint_ms']} ms",
     f"the window alone: {opened['real_time']:.1f} ms", ""),
    ("   resident memory, phones set up", f"after 1: {day['rss_1_mb']:.1f} MB",
     f"10: {day['rss_10_mb']:.1f}  25: {day['rss_25_mb']:.1f}  50: {day['rss_50_mb']:.1f} MB",
     f"growth 10 -> 50: {day['rss_50_mb'] - day['rss_10_mb']:+.1f} MB; the station idle: {idle['station_rss_kb'] / 1024:.1f} MB"),
]
width = max(len(r[0]) for r in rows)
print()
print(f"{'measure'.ljust(width)} | station | alternative / parts | result")
for r in rows:
    print(" | ".join([r[0].ljust(width)] + list(r[1:])))
EOF
echo "raw figures and logs: $out"
