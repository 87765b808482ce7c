#!/usr/bin/env bash
# Screenshots of the real Win32 window: station.exe of build/windows under wine, in a virtual X
# display and a wine desktop (so the window has its frame), against the development service of
# build/linux. Shots: the sign-in screen while the pairing waits, the guide after the pairing is
# approved for a dealer, and the same at 144 DPI.
#
# Usage: scripts/window-shots-wine.sh [output folder]     (default build/windows/window-shots)
# Needs: scripts/windows-build.sh and scripts/windows-test.sh run once (the wine prefix with its
# font stand-ins), build/linux/bin/devservice, xvfb-run, ImageMagick's import, curl.
set -euo pipefail

say() { printf 'window-shots: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
cd "$(dirname "$self")/.."
root="$PWD"
out="$(realpath -m "${1:-build/windows/window-shots}")"
readonly WINE=/usr/lib/wine/wine64
export WINEPREFIX="$root/build/windows/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d;winebrowser.exe=d"
[[ -x build/windows/bin/station.exe ]] || die "no build/windows/bin/station.exe: run scripts/windows-build.sh"
[[ -x build/linux/bin/devservice ]] || die "no build/linux/bin/devservice: build the linux preset's devservice"
[[ -f "$WINEPREFIX/.station-fonts" ]] || die "no prepared wine prefix: run scripts/windows-test.sh once"

if [[ "${STATION_SHOTS_INNER:-}" == 1 ]]; then
  mkdir -p "$out"
  work="$(mktemp -d)"
  trap 'kill "${svc:-}" 2>/dev/null || true; wineserver -k </dev/null >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  # The station keeps its sign-in in the prefix: every run starts unpaired.
  rm -rf "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Tamsel Vaze" 2>/dev/null || true

  shoot() {  # dpi name
    local dpi=$1 name=$2
    "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
    wineserver -w
    build/linux/bin/devservice --listen 127.0.0.1:0 >"$work/url" 2>"$work/service.log" &
    svc=$!
    for _ in $(seq 50); do [[ -s "$work/url" ]] && break; sleep 0.1; done
    local url
    url="$(head -n1 "$work/url")"
    [[ -n "$url" ]] || die "the development service did not start: $(cat "$work/service.log")"
    "$WINE" explorer "/desktop=shots,1100x850" "$root/build/windows/bin/station.exe" --host "$url" \
      </dev/null >"$work/station-$name.log" 2>&1 &
    sleep 12
    import -window root "$out/$name-signin.png"
    curl -fsS -d account=dealer "$url/dev/approve" >/dev/null || say "approving failed"
    sleep 6
    import -window root "$out/$name-guide.png"
    grep -h "painted first" "$work"/station-*.log "$work/service.log" 2>/dev/null | tail -n1 >&2 || true
    wineserver -k </dev/null >/dev/null 2>&1 || true
    kill "$svc" 2>/dev/null || true
    wait "$svc" 2>/dev/null || true
    rm -f "$work/url"
  }
  shoot 96 dpi96
  shoot 144 dpi144
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f </dev/null >/dev/null 2>&1
  wineserver -w
  say "shots in $out"
  exit 0
fi

STATION_SHOTS_INNER=1 xvfb-run --auto-servernum --server-args="-screen 0 1100x850x24 -nolisten tcp" "$self" "$@" </dev/null
