# shellcheck shell=bash
# How many jobs the scripts run at once, sourced by every script that builds or tests: as many as
# this process has cores (nproc, which also follows taskset and cgroup limits), or fewer when
# STATION_BUILD_JOBS (compiles and links) or STATION_TEST_JOBS (tests, fuzz targets, renderings)
# says so. Sets build_jobs and test_jobs; a value that is not a positive number ends the script.
# shellcheck disable=SC2034  # used by the scripts that source this file

cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
for jobs_name in STATION_BUILD_JOBS STATION_TEST_JOBS; do
  if [[ -n "${!jobs_name:-}" && ! "${!jobs_name}" =~ ^[1-9][0-9]*$ ]]; then
    echo "${0##*/}: $jobs_name must be a positive number, not '${!jobs_name}'" >&2
    exit 2
  fi
done
unset jobs_name
build_jobs=${STATION_BUILD_JOBS:-$cores}
test_jobs=${STATION_TEST_JOBS:-$cores}
