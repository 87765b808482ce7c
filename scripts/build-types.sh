#!/usr/bin/env bash
# Builds the Linux tree the way a new user would (a plain configure, no preset) in each standard
# build type with each compiler Debian ships, and runs its tests: every one must build with
# warnings as errors and pass. Each pair has a build folder of its own, build/types/<compiler>-<type>,
# so a second run only rebuilds what changed.
#
# Usage: scripts/build-types.sh [COMPILER-TYPE...]
#   no arguments: gcc and clang, each in Debug, Release, RelWithDebInfo and MinSizeRel
#   e.g. scripts/build-types.sh gcc-Release clang-Debug
# Ends with a table (also in build/types/summary.txt): per pair the compiler, the configure and build
# time, the test time, the ctest entries that passed and the test cases that passed and failed.
# Environment:
#   STATION_BUILD_JOBS   parallel compile jobs (default: the machine's cores)
#   STATION_TEST_JOBS    tests run at once (default: the machine's cores)
# Needs what scripts/setup-linux.sh installs, and clang for the clang builds.
set -uo pipefail

say() { printf 'build-types: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 2; }

cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh

readonly TYPES=(Debug Release RelWithDebInfo MinSizeRel)
pairs=("$@")
if ((${#pairs[@]} == 0)); then
  for compiler in gcc clang; do
    for type in "${TYPES[@]}"; do pairs+=("$compiler-$type"); done
  done
fi

compilers_of() {
  case "$1" in
    gcc) echo "gcc g++" ;;
    clang) echo "clang clang++" ;;
    *) return 1 ;;
  esac
}

# Every pair is checked before anything is built: a typo should not cost an hour of building first.
for pair in "${pairs[@]}"; do
  compiler="${pair%%-*}"
  type="${pair#*-}"
  read -r cc cxx < <(compilers_of "$compiler") || die "unknown compiler '$compiler' in '$pair' (gcc or clang)"
  [[ " ${TYPES[*]} " == *" $type "* ]] || die "unknown build type '$type' in '$pair' (${TYPES[*]})"
  command -v "$cxx" >/dev/null || die "no $cxx on the PATH for '$pair'"
done

mkdir -p build/types
# Test cases counted from GoogleTest's own closing lines in ctest's JUnit report, which keeps the
# output of passed tests too (ctest itself counts only its entries, one per test program).
count_cases() {
  local report=$1 word=$2
  grep -aoE "\[  $word  \] [0-9]+ tests?" "$report" 2>/dev/null | awk '{n += $4} END {print n + 0}'
}
rows=()
failed=0
for pair in "${pairs[@]}"; do
  compiler="${pair%%-*}"
  type="${pair#*-}"
  read -r cc cxx < <(compilers_of "$compiler")
  build="build/types/$compiler-$type"
  say "$pair: building in $build"
  started=$SECONDS
  build_time="-" test_time="-" entries="-" cases="-"
  outcome="passed"
  if ! cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" \
       -DCMAKE_CXX_COMPILER="$cxx" >"$build.configure.log" 2>&1; then
    outcome="configure FAILED: $build.configure.log"
  elif ! cmake --build "$build" -j"$build_jobs" -- -k 0 >"$build.build.log" 2>&1; then
    outcome="build FAILED: $build.build.log"
  fi
  build_time="$((SECONDS - started)) s"
  if [[ "$outcome" == passed ]]; then
    tested=$SECONDS
    # ctest keeps only the first kilobyte of a passed test's output unless told otherwise, and
    # GoogleTest's counts come at the end of it.
    if ! ctest --test-dir "$build" --timeout 300 -j"$test_jobs" --output-on-failure \
         --test-output-size-passed 8388608 --test-output-size-failed 8388608 \
         --output-junit "$PWD/$build.junit.xml" >"$build.test.log" 2>&1; then
      outcome="tests FAILED: $build.test.log"
    fi
    test_time="$((SECONDS - tested)) s"
    summary=$(grep -aE '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$build.test.log" | tail -n 1)
    if [[ "$summary" =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
      entries="$((BASH_REMATCH[2] - BASH_REMATCH[1]))/${BASH_REMATCH[2]}"
    fi
    cases="$(count_cases "$build.junit.xml" PASSED)/$(count_cases "$build.junit.xml" FAILED)"
  fi
  [[ "$outcome" == passed ]] || failed=1
  say "$pair: $outcome (configure and build $build_time, tests $test_time)"
  version=$("$cxx" -dumpfullversion 2>/dev/null || "$cxx" -dumpversion)
  rows+=("$(printf '%-20s %-13s %-16s %-9s %-13s %-16s %s' "$pair" "$compiler $version" "$build_time" \
            "$test_time" "$entries" "$cases" "$outcome")")
done

# The table goes to standard output (and build/types/summary.txt), so it is the last thing shown.
{
  printf '%-20s %-13s %-16s %-9s %-13s %-16s %s\n' "pair" "compiler" "configure+build" "tests" "ctest ok/all" \
    "cases ok/failed" "result"
  printf '%s\n' "${rows[@]}"
} | tee build/types/summary.txt
exit "$failed"
