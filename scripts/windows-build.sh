#!/usr/bin/env bash
# Cross-builds the station for Windows: configures build/windows with the `windows` preset
# (cmake/toolchain-mingw64.cmake and the folder made by scripts/windows-deps.sh), builds
# station.exe and every test program, and checks that the executables import system DLLs only.
#
# Usage: scripts/windows-build.sh [cmake configure options...]
#   e.g. scripts/windows-build.sh -DSTATION_PLATFORM_TOOLS=/path/to/platform-tools
# Environment:
#   STATION_BUILD_JOBS   parallel compile jobs (default: the machine's cores)
#   STATION_DEPS_CACHE   cache root of scripts/windows-deps.sh, when it is not the default
set -euo pipefail

say() { printf 'windows-build: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=build/windows
readonly MINGW=x86_64-w64-mingw32
# shellcheck source=scripts/lib/jobs.sh
source scripts/lib/jobs.sh
command -v "$MINGW-g++-posix" >/dev/null || die "no mingw-w64 compiler: run scripts/windows-deps.sh first"

started=$SECONDS
cmake --preset windows "$@" >&2
cmake --build "$build" -j"$build_jobs" >&2

# A DLL that ships with the toolchain (libstdc++, libgcc, winpthread, OpenSSL built shared...)
# would not be on a shop computer: every import must be a DLL of Windows itself.
toolchain_dlls() {
  find /usr/lib/gcc/$MINGW /usr/$MINGW -iname "$1" -print -quit 2>/dev/null
}
bad=0
for exe in "$build"/bin/*.exe; do
  while read -r dll; do
    if [[ "${dll,,}" == lib*.dll || -n "$(toolchain_dlls "$dll")" ]]; then
      say "error: $exe imports $dll, which Windows does not have"
      bad=1
    fi
  done < <("$MINGW-objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
((bad == 0)) || die "link statically (-static) so that the programs stand alone"

station="$build/bin/station.exe"
[[ -f "$station" ]] || die "the build made no $station"
say "built in $((SECONDS - started)) s"
say "$station: $(stat -c %s "$station") bytes; imports: $("$MINGW-objdump" -p "$station" |
  sed -n 's/^[[:space:]]*DLL Name: //p' | sort -f | paste -sd' ')"
