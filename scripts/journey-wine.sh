#!/usr/bin/env bash
# The dealer's journey with the Windows build: station.exe under wine in a virtual display, against
# the development service and the phone simulator (built in as adb.exe), as far as wine allows.
#
#   scripts/journey-wine.sh [--build-dir DIR] [--out DIR]
#
# The road is the Linux journey's (scripts/journey.sh) less what wine cannot show: wine lists no
# USB devices, so a phone whose debugging is off (seen only on USB) has no step here; the phone is
# seen through adb alone. Pairing → no phone → the phone asking to allow this computer → ready →
# "Set up" pressed with the keyboard on the window's own button, the questions answered on the
# window's own message boxes → done → the service away and back → unplugged → the next phone,
# turned away by the service → closed by the dealer. Each step is checked in the station's log and
# the service's records; a PNG per step and a contact sheet go to DIR (default
# build/windows-journey/journey).
#
# Needs: scripts/windows-deps.sh (the cross compiler, wine and the Windows libraries) and the Linux
# journey build (scripts/journey.sh builds it), whose development service and scripts it uses.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/journey-common.sh
source scripts/lib/journey-common.sh
# shellcheck source=scripts/lib/wine-prefix.sh
source scripts/lib/wine-prefix.sh

build=build/windows-journey
out=""
read_options "$@"
readonly WINE=/usr/lib/wine/wine64
linux=build/journey

if [[ -z "${JOURNEY_INNER:-}" ]]; then
  need_tools "run scripts/windows-deps.sh and scripts/setup-linux.sh" \
    xvfb-run import convert montage python3 curl x86_64-w64-mingw32-g++-posix wineserver
  [[ -x "$WINE" ]] || die "no $WINE: run scripts/windows-deps.sh"
  [[ -x "$linux/bin/devservice" ]] || die "no $linux/bin/devservice: run scripts/journey.sh once"
  build=${build%/}
  [[ -n "$out" ]] || out="$build/journey"
  mkdir -p "$build"
  python3 scripts/journey-phones.py settings "$build/journey-settings.json"
  if [[ ! -f "$build/CMakeCache.txt" ]]; then
    # The windows preset's flags, so the compiler cache serves what build/windows compiled.
    cmake -S . -B "$build" -G Ninja --toolchain cmake/toolchain-mingw64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s -DSTATION_TESTS=OFF \
      -DSTATION_STANDIN_ADB=ON -DSTATION_ADB_STANDIN=phonesim \
      -DSTATION_SETTINGS="$(cd "$build" && pwd)/journey-settings.json" >/dev/null
  fi
  journey_build "the Windows journey" station phonesim
  mkdir -p "$out"
  rm -f "$out"/*.png "$out"/steps.txt
  enter_display 1100x850
fi

# ---- inside the virtual display ----
inside_display
devservice="$root/$linux/bin/devservice"
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d;winebrowser.exe=d"
cleanup() {
  kill_started
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

prepare_wine_prefix
# Every run starts unpaired, with no installed copy.
rm -rf "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Tamsel Vaze" \
  "$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Programs/Tamsel Vaze"* 2>/dev/null || true

phones_now
python3 "$root/scripts/fake-adb-server.py" --port 5037 --description "$phones" --log "$adb_log" &
pids+=("$!")
wait_for "$adb_log" "listening" 10
start_service

wineserver -p </dev/null >/dev/null 2>&1
"$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 || die "wine does not start programs"
# The simulator reads its description through Windows paths: Z: is the Linux root.
winpath() { echo "Z:${1//\//\\}"; }
PHONESIM_CONFIG=$(winpath "$phones") PHONESIM_LOG=$(winpath "$sim_log") \
  "$WINE" explorer "/desktop=journey,1100x850" "$build/bin/station.exe" --host "$url" </dev/null >"$st_log" 2>&1 &
st_pid=$!
pids+=("$st_pid")
x move 1090 840

wait_for "$st_log" "screen: sign-in" 90
wait_for "$svc_log" "pair" 30
shot pairing 2
curl -fsS -o /dev/null -d account=dealer "$url/dev/approve"
wait_for "$st_log" "signed in as" 30
expect_screen "no_phone"
shot no-phone 2
summary "-- no step for a phone with USB debugging off: wine lists no USB devices"
phones_now KY0001:unauthorized
expect_screen "asking"
shot phone-asking 2
phones_now KY0001:device
expect_screen "ready"
shot ready 2

# IsDialogMessage walks the buttons: Tab reaches the primary button (the first of them) from the
# window itself, and Space presses the focused button.
press_primary() { boxes_before=$(boxes_logged) screens_before=$(screens_logged); x key Tab; sleep 0.3; x key space; }
# A Windows message box takes a button's letter as it is.
answer() { x key "$1"; }

press_primary
expect_since_press "installing" 15
answer_questions "done" install_failed not_here
expect_screen "done" 1
shot "done" 2
expect_job KY0001 installed

service_away_and_back

phones_now
expect_screen "no_phone"
shot unplugged 2
phones_now KY0002:device
expect_screen "ready"
shot next-phone 2
turned_away KY0002

# The about box from the window's system menu (its last item, so Up from the top reaches it),
# away with Escape; then closed by the dealer with Alt+F4, who confirms: the ordered shutdown runs.
x combo Alt_L space
sleep 0.5
x key Up Return
sleep 0.5
shot about 1
x key Escape
sleep 0.5
x combo Alt_L F4
confirm_close 30

finish "the Windows journey" 460x356
