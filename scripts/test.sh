#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/windows-build.sh   # the Windows player, smoke-tested under Wine below
cmake -S . -B build -DVARO_WINDOWS_SMOKE=ON
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j2
cd ..
scripts/sanitizer-tests.sh
