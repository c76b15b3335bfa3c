#!/usr/bin/env bash
# Installs what watching needs, builds the player and data.varo, and plays the film.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh player
cmake -S . -B build -DVARO_BUILD_TESTS=OFF -DVARO_BUILD_CAPTURE=OFF
cmake --build build -j"$(nproc)"

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "varo: no display here; from a desktop session run: cd build && ./varo   (or without one: cd build && xvfb-run -a ./varo)"
  exit 1
fi
cd build
exec ./varo
