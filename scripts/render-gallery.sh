#!/bin/sh
# Renders every screen of the window into a folder of PNGs with the preview renderer: every
# screen state and preview scene at scale 1 and 2, and the debugging screen's walkthrough in its
# three phases. Look at them after changing a painter or the guide's words.
#
#   scripts/render-gallery.sh [OUT-FOLDER] [STATION-PROGRAM]
#
# OUT-FOLDER defaults to build/gallery; the program to build/linux/bin/station (build it first:
# cmake --build build/linux --target station). The phone is the DuraXV picture and the
# walkthrough pictures the DuraXV's, both from assets/pictures.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/gallery}
station=${2:-$here/build/linux/bin/station}
[ -x "$station" ] || { echo "no station program at $station" >&2; exit 1; }
mkdir -p "$out"

# The accepted names are the last part of the usage line.
names=$("$station" --preview 2>&1 >/dev/null | sed -n 's/.*NAME is one of: //p')
[ -n "$names" ] || { echo "could not read the preview names from $station" >&2; exit 1; }

phone="$here/assets/pictures/devices/duraxv.png"
# The renderer looks for walkthrough pictures named <model>-NN.png: link the guide's under those names.
walk=$(mktemp -d)
trap 'rm -rf "$walk"' EXIT
i=1
for f in "$here"/assets/pictures/e4610/*.png; do
  [ -f "$f" ] || continue
  ln -s "$f" "$walk/$(printf 'e4610-%02d.png' "$i")"
  i=$((i + 1))
done

# As many renderings at once as the machine has cores (STATION_TEST_JOBS says fewer).
jobs=${STATION_TEST_JOBS:-$(nproc)}
case $jobs in '' | *[!0-9]* | 0*) echo "STATION_TEST_JOBS must be a positive number, not '$jobs'" >&2; exit 2 ;; esac
running=0
rm -f "$out"/*.failed
render() {  # render FILE ARGS...: in the background; a failure leaves FILE.failed
  file=$1
  shift
  {
    if ! "$station" "$@" --out "$out/$file" 2>"$out/$file.log"; then
      echo "failed: $file ($(cat "$out/$file.log"))" >"$out/$file.failed"
    fi
    [ -s "$out/$file.log" ] || rm -f "$out/$file.log"
  } &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
}

for name in $names; do
  for scale in 1 2; do
    render "$name@$scale.png" --preview "$name" --scale "$scale" --picture "$phone"
  done
done
for phase in pictures checking still_off; do
  for scale in 1 2; do
    render "debugging_off-walk-$phase@$scale.png" --preview debugging_off --walk 3 --walk-phase "$phase" \
      --scale "$scale" --picture "$phone" --pictures "$walk"
  done
done

wait
failed=0
for f in "$out"/*.failed; do
  [ -f "$f" ] || continue
  cat "$f" >&2
  rm -f "$f"
  failed=1
done
echo "gallery in $out ($(ls "$out" | grep -c '\.png$') pictures)"
exit $failed
