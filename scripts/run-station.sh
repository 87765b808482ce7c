#!/usr/bin/env bash
# Sets up, builds and starts the station on Linux. Extra arguments go to the station
# (for example: --host http://127.0.0.1:8080).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-linux.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target station -j2
exec ./build/linux/bin/station "$@"
