#!/bin/sh
# Renders the seal picture built into the program (assets/paint/seal.png, 160 x 160 with alpha)
# from its drawing. Run after changing assets/paint/seal.svg and commit both files.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
rsvg-convert --width 160 --height 160 --format png \
  --output "$here/assets/paint/seal.png" "$here/assets/paint/seal.svg"
echo "wrote $here/assets/paint/seal.png"
