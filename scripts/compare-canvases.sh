#!/usr/bin/env bash
# Puts each screen's GDI+ rendering (the Windows program under wine) beside its Cairo rendering
# (the Linux program), with a difference picture: red where the two differ by more than the fuzz.
#
# Usage: scripts/compare-canvases.sh [OUT-FOLDER] [SCREEN...]
#   OUT-FOLDER defaults to build/compare; the screens to ready installing debugging_off sign_in.
#   For each screen: <screen>-linux.png, <screen>-windows.png, <screen>-diff.png and
#   <screen>-side.png (the three side by side), and a line "<screen>: N pixels differ of M".
# Environment:
#   STATION_LINUX     the Linux program (default build/linux/bin/station)
#   STATION_WINDOWS   the Windows program (default build/windows/bin/station.exe)
#   COMPARE_FUZZ      colour distance still counted as equal (default 8%): anti-aliasing differs
#
# The wine prefix is build/windows/wineprefix as scripts/windows-test.sh makes it: its font
# mapping ("Segoe UI" and "Georgia" drawn in DejaVu) is what lets the Windows program draw text.
set -euo pipefail

say() { printf 'compare-canvases: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

cd "$(dirname "${BASH_SOURCE[0]}")/.."
out="${1:-build/compare}"
shift || true
screens=("$@")
((${#screens[@]})) || screens=(ready installing debugging_off sign_in)
linux="${STATION_LINUX:-build/linux/bin/station}"
windows="${STATION_WINDOWS:-build/windows/bin/station.exe}"
fuzz="${COMPARE_FUZZ:-8%}"
readonly WINE=/usr/lib/wine/wine64
[[ -x "$linux" ]] || die "no Linux program at $linux (set STATION_LINUX)"
[[ -f "$windows" ]] || die "no Windows program at $windows: run scripts/windows-build.sh first"
[[ -x "$WINE" ]] || die "no wine at $WINE"
[[ -f build/windows/wineprefix/.station-fonts ]] ||
  die "the wine prefix has no font mapping yet: run scripts/windows-test.sh once"
for tool in compare montage convert identify; do
  command -v "$tool" >/dev/null || die "no $tool: install imagemagick"
done

export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
mkdir -p "$out"
win_out="$(cd "$out" && pwd)"

failed=0
for s in "${screens[@]}"; do
  lin="$out/$s-linux.png" win="$out/$s-windows.png"
  if ! "$linux" --preview "$s" --out "$lin" 2>"$out/$s-linux.log"; then
    say "the Linux program could not render $s: $(tail -1 "$out/$s-linux.log")"
    failed=1
    continue
  fi
  # wine reaches the host's files through drive Z:.
  if ! "$WINE" "$windows" --preview "$s" --out "Z:${win_out//\//\\}\\$s-windows.png" \
    </dev/null >"$out/$s-windows.log" 2>&1 || [[ ! -f "$win" ]]; then
    say "the Windows program could not render $s: $(tail -1 "$out/$s-windows.log")"
    failed=1
    continue
  fi
  # compare wants equal sizes: pad both to the larger, in magenta so that the padding shows.
  ls="$(identify -format '%w %h' "$lin")" ws="$(identify -format '%w %h' "$win")"
  [[ "$ls" == "$ws" ]] || say "$s: sizes differ: Linux ${ls/ /x}, Windows ${ws/ /x}"
  read -r lw lh <<<"$ls"
  read -r ww wh <<<"$ws"
  w=$((lw > ww ? lw : ww)) h=$((lh > wh ? lh : wh))
  a="$out/.$s-a.png" b="$out/.$s-b.png"
  convert "$lin" -background magenta -gravity northwest -extent "${w}x${h}" "$a"
  convert "$win" -background magenta -gravity northwest -extent "${w}x${h}" "$b"
  # compare exits 1 when the pictures differ, which is an answer, not a failure.
  differ="$(compare -metric AE -fuzz "$fuzz" "$a" "$b" "$out/$s-diff.png" 2>&1)" || (($? == 1)) ||
    die "compare failed on $s: $differ"
  montage -label 'Cairo (Linux)' "$a" -label 'GDI+ (wine)' "$b" -label "differs (fuzz $fuzz)" \
    "$out/$s-diff.png" -tile 3x1 -geometry +6+6 -font DejaVu-Sans -pointsize 14 "$out/$s-side.png"
  rm -f "$a" "$b"
  printf '%s: %s pixels differ of %s\n' "$s" "$differ" "$((w * h))"
done
exit "$failed"
