#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, preset linux-fuzz: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one in turn for the given seconds (default 10), from
# its seeds in tests/fuzz/corpus/<target>/ and what earlier runs added in
# build/linux-fuzz/corpus/<target>/. Name targets after the seconds to run only those:
#     bash scripts/fuzz.sh 3600 apk_verify websocket_client
# A crash, a hang (10 s on one input) or a broken promise stops that target; its input is kept as
# build/linux-fuzz/findings/<target>-crash-<hash> (replay: build/linux-fuzz/bin/fuzz_<target> FILE).
# Exits non-zero when any target found something.
# STATION_FUZZ_RUNS=N runs each target for N executions from a fixed seed instead of for a time: the
# same inputs on every machine, so a fault a brief run finds in CI is found again here.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift $(($# > 0 ? 1 : 0))
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: seconds must be a positive whole number, not '$seconds'" >&2; exit 2; }
[[ -z "${STATION_FUZZ_RUNS:-}" || "$STATION_FUZZ_RUNS" =~ ^[1-9][0-9]*$ ]] ||
  { echo "fuzz: STATION_FUZZ_RUNS must be a positive whole number, not '$STATION_FUZZ_RUNS'" >&2; exit 2; }
bash scripts/setup-linux.sh || exit 1
nice -n 10 cmake --preset linux-fuzz >/dev/null || exit 1
nice -n 10 cmake --build --preset linux-fuzz || exit 1

build=build/linux-fuzz
targets=("$@")
if ((${#targets[@]} == 0)); then
  for bin in "$build"/bin/fuzz_*; do targets+=("${bin##*/fuzz_}"); done
fi
mkdir -p "$build/findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
passed=0
for target in "${targets[@]}"; do
  bin="$build/bin/fuzz_$target"
  seeds="tests/fuzz/corpus/$target"
  if [[ ! -x $bin || ! -d $seeds ]]; then
    echo "fuzz: no target or no seeds named $target" >&2
    failed=$((failed + 1))
    continue
  fi
  work="$build/corpus/$target"
  mkdir -p "$work"
  log="$build/findings/$target.log"
  # One process, one job: the machine is shared. -max_len leaves room above the largest seed.
  if [[ -n "${STATION_FUZZ_RUNS:-}" ]]; then
    budget=(-runs="$STATION_FUZZ_RUNS" -seed=1)
  else
    budget=(-max_total_time="$seconds")
  fi
  started=$SECONDS
  nice -n 15 "$bin" "${budget[@]}" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target-" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  inputs=$(find "$work" -type f | wc -l)
  if ((rc == 0)); then
    echo "fuzz: $target: ${runs:-?} runs in $((SECONDS - started)) s, $inputs inputs in its corpus"
    passed=$((passed + 1))
  else
    echo "fuzz: $target FOUND A FAULT (exit $rc) after ${runs:-?} runs; see $log"
    grep -m1 -E "ERROR:|runtime error|fuzz: broken|SUMMARY" "$log" || tail -5 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
