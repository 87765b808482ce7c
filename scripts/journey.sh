#!/usr/bin/env bash
# The dealer's journey, end to end, in a virtual display: the development service, a simulated
# phone and the real Linux station with its window. A PNG per step and a contact sheet of them all
# go to one folder; the script exits non-zero as soon as a step does not show what it should.
#
#   scripts/journey.sh [--build-dir DIR] [--out DIR] [--idle SECONDS]
#
# The road: pairing (the approval page) → no phone → a phone with USB debugging off → the phone
# asking to allow this computer → ready → "Set up" pressed on the window's own button, the dealer's
# questions answered on the window's own boxes (keys, as a dealer's keyboard sends them) → done →
# the service goes away and comes back → the phone unplugged → the next phone, which belongs to
# another dealer: the service turns it away → the window closed by the dealer, which runs the
# ordered shutdown. Each step is checked in the station's log (the screen it names), the service's
# records and the phone simulator's calls, not only in pixels.
#
# The station is a journey build (DIR, default build/journey; a tree configured otherwise, such as
# build/linux, gets one beside it named DIR-journey): the phone simulator (tools/phonesim) built in
# as its adb, the development service's test signers as the expected certificates
# (scripts/journey-phones.py settings), and USB presence read from a tree the journey writes,
# because this machine has no USB bus. A small stand-in adb server (scripts/fake-adb-server.py)
# lists the simulator's phones on adb's port, as adb's server lists real ones. Everything runs in a
# network namespace of its own when the system allows, so port 5037 never meets another adb server.
# --idle SECONDS also measures the station's CPU use with the window open and nothing changing
# (default 0: not measured).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# shellcheck source=scripts/lib/journey-common.sh
source scripts/lib/journey-common.sh

build=build/journey
out=""
idle=0
read_options "$@"

if [[ -z "${JOURNEY_INNER:-}" ]]; then
  need_tools "run scripts/setup-linux.sh" xvfb-run import convert montage identify python3 curl flock
  journey_tree
  [[ -n "$out" ]] || out="$build/journey"
  journey_build "the journey" station devservice phonesim
  mkdir -p "$out"
  rm -f "$out"/*.png "$out"/figures.txt "$out"/steps.txt
  enter_display 2048x1536 --idle "$idle"
fi

# ---- inside the virtual display ----
inside_display
private_home
usb="$build/usb-devices"
devservice="$build/bin/devservice"
shot_trim=1
cleanup() {
  kill_started
  [[ -z $failed ]] || return 0
  wait 2>/dev/null || true
  rm -rf "$usb" "$build"/.usb-*
  drop_private_home
}
trap cleanup EXIT
usb_now() { python3 "$root/scripts/journey-phones.py" usb "$usb" "$@"; }

phones_now
usb_now
python3 "$root/scripts/fake-adb-server.py" --port 5037 --description "$phones" --usb "$usb" --log "$adb_log" &
pids+=("$!")
wait_for "$adb_log" "listening" 10
start_service

# BROWSER: the approval page "opens" without a browser, as the dealer would open it.
env "${home_env[@]}" BROWSER=true PHONESIM_CONFIG="$phones" PHONESIM_LOG="$sim_log" \
  "$build/bin/station" --host "$url" 2>"$st_log" &
st_pid=$!
pids+=("$st_pid")
# The pointer waits in the far corner, away from the window, until a step needs it.
x move 2040 1530

wait_for "$st_log" "the window is painted" 90
expect_screen "sign-in" 60
wait_for "$svc_log" "pair" 30
shot pairing 1

curl -fsS -o /dev/null -d account=dealer "$url/dev/approve"
wait_for "$st_log" "signed in as" 30
expect_screen "no_phone"
shot no-phone 2

# Plugged in with USB debugging off: only the USB side sees it; the guide walks the dealer through
# switching it on, with pictures from the service.
usb_now KY0001:off
expect_screen "debugging_off"
shot debugging-off 3

usb_now KY0001:on
phones_now KY0001:unauthorized
expect_screen "asking"
shot phone-asking 2

phones_now KY0001:device
expect_screen "ready"
shot ready 2

if [[ "$idle" -gt 0 ]]; then
  ticks=$(getconf CLK_TCK)
  read -r -a before < <(cut -d')' -f2- "/proc/$st_pid/stat")
  sleep "$idle"
  read -r -a after < <(cut -d')' -f2- "/proc/$st_pid/stat")
  # utime and stime are fields 14 and 15 of the stat line: 12 and 13 after the name.
  used=$(((after[11] + after[12]) - (before[11] + before[12])))
  echo "idle CPU with the window open on the ready screen over $idle s: $used ticks of 1/$ticks s ($(awk -v u="$used" -v t="$ticks" -v s="$idle" 'BEGIN { printf "%.2f", 100 * u / t / s }') % of one core)" |
    tee -a "$out/figures.txt"
fi

# Places in the window at 100 % (the display's 96 DPI), from its right edge and its top or bottom:
# the title bar's buttons and the footer's do not move with the pane's width. The pane's width
# comes from the station itself (a preview is drawn at 100 %); a window of any other width is not
# at 100 %, and every click below would miss, so the journey stops rather than walk past them.
frame=10  # GTK's border around the pane: 5 pixels each side
env "${home_env[@]}" "$build/bin/station" --preview ready --out "$work/pane.png" >/dev/null 2>&1 ||
  fail "the station drew no preview to learn its pane's width from"
pane=$(identify -format %w "$work/pane.png")
width=$(identify -format %w "$(ls "$out"/*-ready.png)")
height=$(identify -format %h "$(ls "$out"/*-ready.png)")
[[ "$width" == $((pane + frame)) ]] ||
  fail "the window is $width pixels wide, not its pane's $pane and the frame's $frame: not at 100 %, where the journey's clicks are placed"
at() { echo $(($1 < 0 ? width + $1 : $1)) $(($2 < 0 ? height + $2 : $2)); }
# The primary button sits at the footer's right end: a click there is the dealer's click.
press_primary() {
  boxes_before=$(boxes_logged) screens_before=$(screens_logged)
  # shellcheck disable=SC2046
  x click $(at -70 -31)
}
# GTK's message boxes take a button's underlined letter with Alt.
answer() { x combo Alt_L "$1"; }

press_primary
expect_since_press "installing" 15
[[ -n "$(job_outcome KY0001)" ]] || fail "the service has no install job for KY0001"
answer_questions "done" install_failed not_here
for answer in 'Simple phone?" answered No' 'Texts on this phone?" answered Yes' 'Email on this phone?" answered No'; do
  grep -q -- "$answer" "$st_log" || fail "the window did not record the answer: $answer"
done
expect_screen "done" 1
shot "done" 2
expect_job KY0001 installed
grep -q '"install"' "$sim_log" || fail "the phone simulator saw no install"
grep -q 'set-device-owner' "$sim_log" || fail "the phone was not made the launcher's"

service_away_and_back

usb_now
phones_now
expect_screen "no_phone"
shot unplugged 2

usb_now KY0002:on
phones_now KY0002:device
expect_screen "ready"
shot next-phone 2
turned_away KY0002

# Closed by the dealer from the title bar, who confirms: the ordered shutdown runs. First the
# about box from the title bar's menu, then away with Escape.
# shellcheck disable=SC2046
x click $(at -115 26)
sleep 0.5
x key Down Return
shot about 1
x key Escape
sleep 0.5
# shellcheck disable=SC2046
x click $(at -28 26)
confirm_close 15

first_paint=$(grep -o 'painted, [0-9]* ms' "$st_log" | head -1 | grep -o '[0-9]*')
echo "first start (copies itself into the install folder) to the first paint: $first_paint ms" | tee -a "$out/figures.txt"
finish "the journey" 460x400
