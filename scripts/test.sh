#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The downloads, checked by ctest below: the Debian package (installed into a
# fresh Debian root, linted), the Windows zip (played under Wine) and the web
# zip (played in headless Chromium).
scripts/package.sh
cmake -S . -B build -DVARO_BUILD_TESTS=ON -DVARO_BUILD_CAPTURE=ON -DVARO_PACKAGE_TESTS=ON -DVARO_WINDOWS_SMOKE=ON \
  -DVARO_WEB_TESTS=ON
cmake --build build -j"$(nproc)"
cd build
# The long sweeps (labels faults_sweep and sweep) are for a run by hand:
# every N and many more signal moments, and 200 signal moments of whole showings.
ctest --output-on-failure -j2 -LE sweep
cd ..
scripts/sanitizer-tests.sh
