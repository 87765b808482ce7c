#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, preset linux-fuzz: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them, several at once.
#
#     bash scripts/fuzz.sh [SECONDS | --runs N] [--jobs J] [--workers W] [TARGET...]
#
# Exploring runs (the default): each target runs for SECONDS (default 10), or for N executions
# with --runs, from a random seed, on its grown corpus: ~/.cache/tamsel-station/fuzz-corpus/<target>
# (STATION_FUZZ_CORPUS names another folder), which keeps what every earlier run found, plus the
# repository's seeds in tests/fuzz/corpus/<target>/. Up to J targets run at once, one process
# each unless --workers says more (J's default: STATION_FUZZ_JOBS, else STATION_TEST_JOBS, else
# the machine's cores). Every target to ten million executions, eight at a time:
#     bash scripts/fuzz.sh --runs 10000000 --jobs 8
# --workers W runs each target as W processes on its one corpus (libFuzzer rereads the folder
# every second, so what one worker finds the others start from); with --runs each worker makes its
# share of the N executions, and the table counts them all. A slow target then reaches ten million
# in a W-th of the time: bash scripts/fuzz.sh --runs 10000000 --workers 4 session
# The brief, reproducible run (the "Fuzz (brief)" lane of scripts/test.sh): STATION_FUZZ_RUNS=N runs
# each target for N executions from a fixed seed and the repository's seeds alone, so that a fault
# a brief run finds in CI is found again here; what it adds is thrown away. It also turns off
# address randomisation and the comparison-guided dictionary, whose entries hold pointer values
# that differ from run to run: a target that runs on one thread then repeats bit for bit (the
# client's targets, which run its threads, may still part ways once thread timing changes what a
# run covers; the seeds always run first).
#
# A crash, a hang (10 s on one input), running past 2 GiB or a broken promise stops that target;
# its input is kept as build/linux-fuzz/findings/<target>-crash-<hash> (replay:
# build/linux-fuzz/bin/fuzz_<target> FILE) and its log as build/linux-fuzz/findings/<target>.log.
# Ends with a table of each target's executions, time, rate and corpus; exits non-zero when any
# target found something.
set -uo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bash scripts/fuzz.sh [SECONDS | --runs N] [--jobs J] [--workers W] [TARGET...]" >&2
  exit 2
}
whole() { [[ "$1" =~ ^[1-9][0-9]*$ ]]; }

seconds=""
runs=""
workers=1
jobs=${STATION_FUZZ_JOBS:-${STATION_TEST_JOBS:-$(nproc)}}
targets=()
while (($# > 0)); do
  case "$1" in
    --runs)
      (($# >= 2)) && whole "$2" || { echo "fuzz: --runs wants a positive whole number" >&2; usage; }
      runs=$2
      shift 2
      ;;
    --jobs)
      (($# >= 2)) && whole "$2" || { echo "fuzz: --jobs wants a positive whole number" >&2; usage; }
      jobs=$2
      shift 2
      ;;
    --workers)
      (($# >= 2)) && whole "$2" || { echo "fuzz: --workers wants a positive whole number" >&2; usage; }
      workers=$2
      shift 2
      ;;
    -h | --help) usage ;;
    -*) echo "fuzz: unknown option $1" >&2; usage ;;
    *)
      if [[ -z "$seconds" && ${#targets[@]} -eq 0 && "$1" =~ ^[0-9]+$ ]]; then
        whole "$1" || { echo "fuzz: seconds must be a positive whole number, not '$1'" >&2; exit 2; }
        seconds=$1
      else
        targets+=("$1")
      fi
      shift
      ;;
  esac
done
brief=${STATION_FUZZ_RUNS:-}
[[ -z "$brief" ]] || whole "$brief" ||
  { echo "fuzz: STATION_FUZZ_RUNS must be a positive whole number, not '$brief'" >&2; exit 2; }
whole "$jobs" || { echo "fuzz: STATION_FUZZ_JOBS must be a positive whole number, not '$jobs'" >&2; exit 2; }
[[ -n "$seconds" && -n "$runs" ]] && { echo "fuzz: give seconds or --runs, not both" >&2; exit 2; }
# The brief run repeats itself only as one process.
[[ -n "$brief" && "$workers" != 1 ]] && { echo "fuzz: the brief run (STATION_FUZZ_RUNS) takes no --workers" >&2; exit 2; }
seconds=${seconds:-10}

bash scripts/setup-linux.sh || exit 1
cmake --preset linux-fuzz >/dev/null || exit 1
cmake --build --preset linux-fuzz -j "${STATION_BUILD_JOBS:-$(nproc)}" || exit 1

build=build/linux-fuzz
if ((${#targets[@]} == 0)); then
  for bin in "$build"/bin/fuzz_*; do targets+=("${bin##*/fuzz_}"); done
fi
for target in "${targets[@]}"; do
  if [[ ! -x "$build/bin/fuzz_$target" || ! -d "tests/fuzz/corpus/$target" ]]; then
    echo "fuzz: no target or no seeds named $target" >&2
    exit 2
  fi
done
corpora=${STATION_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/tamsel-station/fuzz-corpus}
findings=$build/findings
mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Address randomisation off, where the system lets a process ask for that.
fixed=()
if setarch "$(uname -m)" -R true 2>/dev/null; then fixed=(setarch "$(uname -m)" -R); fi

# One target in $workers processes on one corpus; leaves "rc runs seconds inputs" in
# $scratch/<target>, the runs summed over its workers.
fuzz_one() {
  local target=$1 work log started rc=0 executed=0 inputs worker n pids=() status
  local budget=() run=()
  log=$findings/$target.log
  if [[ -n "$brief" ]]; then
    # A fresh corpus of the seeds alone: the same inputs on every machine and every run.
    work=$scratch/corpus-$target
    budget=(-runs="$brief" -seed=1 -use_cmp=0)
    run=("${fixed[@]}")
  else
    work=$corpora/$target
    if [[ -n "$runs" ]]; then
      budget=(-runs="$(((runs + workers - 1) / workers))")
    else
      budget=(-max_total_time="$seconds")
    fi
  fi
  mkdir -p "$work"
  started=$SECONDS
  for ((worker = 1; worker <= workers; worker++)); do
    # -max_len leaves room above the largest seed.
    nice -n 15 "${run[@]}" "$build/bin/fuzz_$target" "${budget[@]}" -timeout=10 -rss_limit_mb=2048 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/$target-" "$work" \
      "tests/fuzz/corpus/$target" >"$scratch/$target.log.$worker" 2>&1 &
    pids+=($!)
  done
  # The first worker to find something stops the others: its input is what matters now.
  for ((worker = 1; worker <= workers; worker++)); do
    wait -n "${pids[@]}" 2>/dev/null
    status=$?
    if ((status != 0 && rc == 0)); then
      rc=$status
      kill -TERM "${pids[@]}" 2>/dev/null
    fi
  done
  for ((worker = 1; worker <= workers; worker++)); do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$scratch/$target.log.$worker" | tail -1)
    [[ "$n" =~ ^[0-9]+$ ]] && executed=$((executed + n))
  done
  # One log a target: a worker's log follows another's, each under its own heading. The workers
  # write theirs in this run's own folder, so that two runs of one target never share a file.
  for ((worker = 1; worker <= workers; worker++)); do
    ((workers == 1)) || echo "=== worker $worker"
    cat "$scratch/$target.log.$worker"
  done >"$log"
  inputs=$(find "$work" -type f | wc -l)
  echo "$rc $executed $((SECONDS - started)) $inputs" >"$scratch/$target"
  if ((rc == 0)); then
    echo "fuzz: $target: $executed runs in $((SECONDS - started)) s"
  else
    echo "fuzz: $target FOUND A FAULT (exit $rc) after $executed runs; see $log"
    grep -m1 -E "ERROR:|runtime error|fuzz: broken|SUMMARY" "$log" || tail -5 "$log"
  fi
}

if [[ -n "$brief" ]]; then
  echo "fuzz: ${#targets[@]} targets, $brief runs each from a fixed seed, $jobs at a time"
elif [[ -n "$runs" ]]; then
  echo "fuzz: ${#targets[@]} targets, $runs runs each in $workers process(es), $jobs at a time; corpora in $corpora"
else
  echo "fuzz: ${#targets[@]} targets, $seconds s each, $jobs at a time; corpora in $corpora"
fi
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
  fuzz_one "$target" &
done
wait

failed=0
printf '%-20s %12s %9s %10s %8s  %s\n' target executions seconds "exec/s" corpus result
for target in "${targets[@]}"; do
  read -r rc executed took inputs <"$scratch/$target" || { rc=1 executed=? took=? inputs=?; }
  rate=?
  [[ "$executed" =~ ^[0-9]+$ && "$took" =~ ^[0-9]+$ ]] && rate=$((executed / (took > 0 ? took : 1)))
  result=nothing
  if ((rc != 0)); then
    result="FOUND (exit $rc): $findings/$target.log"
    failed=$((failed + 1))
  fi
  printf '%-20s %12s %9s %10s %8s  %s\n' "$target" "$executed" "$took" "$rate" "$inputs" "$result"
done
echo "fuzz: $((${#targets[@]} - failed)) passed, $failed found something"
((failed == 0))
