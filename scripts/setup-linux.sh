#!/usr/bin/env bash
# Installs what the Linux build, its tests and the fuzz targets (clang, its sanitizer runtimes and
# llvm-symbolizer for readable reports) need from Debian's archive (root, Debian 12).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config git ca-certificates
  libboost-dev libssl-dev libsodium-dev nlohmann-json3-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libudev-dev libusb-1.0-0-dev adb xdg-utils ccache
  libcairo2-dev libpango1.0-dev libgtk-3-dev librsvg2-bin apksigner
  xvfb xauth imagemagick fonts-dejavu-core jq python3 curl libx11-dev
  at-spi2-core dbus python3-pyatspi
  clang-14 libclang-rt-14-dev llvm-14)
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
