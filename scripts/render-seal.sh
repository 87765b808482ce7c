#!/bin/sh
# Renders the seal pictures from their drawing (assets/paint/seal.svg): the picture built into the
# program (assets/paint/seal.png, 160 x 160 with alpha) and the Windows program's icon
# (assets/paint/seal.ico: 16 to 256 pixels, the sizes Explorer, the taskbar, the Start menu and
# the installed-apps list ask for at 100 % to 200 % scale). Run after changing the drawing and
# commit all three files.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
rsvg-convert --width 160 --height 160 --format png \
  --output "$here/assets/paint/seal.png" "$here/assets/paint/seal.svg"
echo "wrote $here/assets/paint/seal.png"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
set --
for size in 16 20 24 32 40 48 64 96 128 256; do
  rsvg-convert --width "$size" --height "$size" --format png --output "$work/$size.png" "$here/assets/paint/seal.svg"
  set -- "$@" "$work/$size.png"
done
python3 "$here/scripts/lib/pack-ico.py" "$here/assets/paint/seal.ico" "$@"
echo "wrote $here/assets/paint/seal.ico"
