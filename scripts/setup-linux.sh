#!/usr/bin/env bash
# Installs from Debian's archive what the Linux build needs (root, Debian 12).
#
#   bash scripts/setup-linux.sh            everything: the station, its tests and benchmarks, the
#                                          window's screen-reader test, the fuzz targets (clang, its
#                                          sanitizer runtimes and llvm-symbolizer for readable reports)
#   bash scripts/setup-linux.sh --station  only what the station, the development service, the
#                                          phone simulator and the journey in a virtual display need
#                                          (README's first command): a newcomer's first run waits for
#                                          no test framework, compiler of the fuzz lane or Java
set -euo pipefail
station=(cmake ninja-build g++ pkg-config git ca-certificates ccache
  libboost-dev libssl-dev libsodium-dev nlohmann-json3-dev zlib1g-dev
  libudev-dev libusb-1.0-0-dev adb xdg-utils
  libcairo2-dev libpango1.0-dev libgtk-3-dev libx11-dev fonts-dejavu-core
  xvfb xauth imagemagick python3 curl)
tests=(libgtest-dev libgmock-dev googletest libbenchmark-dev
  librsvg2-bin apksigner jq
  at-spi2-core dbus python3-pyatspi
  clang-14 libclang-rt-14-dev llvm-14)
case "${1:-}" in
  "") packages=("${station[@]}" "${tests[@]}") ;;
  --station) packages=("${station[@]}") ;;
  *) echo "usage: bash scripts/setup-linux.sh [--station]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup-linux: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
