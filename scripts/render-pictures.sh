#!/usr/bin/env bash
# Renders the guide's pictures from their SVG sources and writes each PNG's SHA-256 into the
# built-in guide, so the guide always names the pictures in the repository.
#
#   assets/pictures/src/<lane>.svg          -> assets/pictures/devices/<lane>.png  (300 x 300)
#   assets/pictures/src/e4610/<step>.svg    -> assets/pictures/e4610/<step>.png    (300 x 400)
#
# The service serves them as /static/tamsel-devices/<lane>.png and
# /static/tamsel-guide/e4610/<step>.png; the development service embeds these folders.
# Needs rsvg-convert (Debian: librsvg2-bin), the DejaVu fonts and jq. Commit the PNGs and the guide.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
src="$root/assets/pictures/src"
guide="$root/assets/guide_builtin.json"

for tool in rsvg-convert jq sha256sum; do
  command -v "$tool" >/dev/null || { echo "render-pictures: $tool is missing" >&2; exit 1; }
done

render() {  # svg png
  mkdir -p "$(dirname "$2")"
  rsvg-convert --format png --output "$2.new" "$1"
  mv "$2.new" "$2"
}

digest() { sha256sum "$1" | cut -d' ' -f1; }

# Every picture at once (as many as the machine has cores), then their digests in order.
# shellcheck source=scripts/lib/jobs.sh
source "$root/scripts/lib/jobs.sh"
pids=()
for svg in "$src"/*.svg "$src"/e4610/*.svg; do
  while (($(jobs -rp | wc -l) >= test_jobs)); do wait -n || true; done
  if [[ "$svg" == "$src"/e4610/* ]]; then
    render "$svg" "$root/assets/pictures/e4610/$(basename "$svg" .svg).png" &
  else
    render "$svg" "$root/assets/pictures/devices/$(basename "$svg" .svg).png" &
  fi
  pids+=("$!")
done
for pid in "${pids[@]}"; do
  wait "$pid" || { echo "render-pictures: rsvg-convert failed" >&2; exit 1; }
done

filter='.'
for svg in "$src"/*.svg; do
  lane="$(basename "$svg" .svg)"
  png="$root/assets/pictures/devices/$lane.png"
  filter+=" | (.models[] | select(.picture_url == \"/static/tamsel-devices/$lane.png\") | .picture_sha256) = \"$(digest "$png")\""
done
for svg in "$src"/e4610/*.svg; do
  step="$(basename "$svg" .svg)"
  png="$root/assets/pictures/e4610/$step.png"
  filter+=" | (.states[].pictures_by_model[]?[]? | select(.url == \"/static/tamsel-guide/e4610/$step.png\") | .sha256) = \"$(digest "$png")\""
done

jq --indent 2 "$filter" "$guide" > "$guide.new"
mv "$guide.new" "$guide"

# Every picture the guide names must now carry a digest.
missing="$(jq -r '[.models[] | select(.picture_url != "" and .picture_sha256 == "") | .picture_url]
                  + [.states[].pictures_by_model[]?[]? | select(.sha256 == "") | .url] | .[]' "$guide")"
if [[ -n "$missing" ]]; then
  echo "render-pictures: no source for: $missing" >&2
  exit 1
fi
echo "rendered $(find "$root/assets/pictures/devices" "$root/assets/pictures/e4610" -name '*.png' | wc -l) pictures"
