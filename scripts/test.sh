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
# The headless tests first, where no display, sound or browser can be
# reached, so that one which needs them fails; then the rest.
status=0
../tests/without_devices.sh ctest --output-on-failure -j2 -L headless -LE sweep || status=1
ctest --output-on-failure -j2 -LE 'sweep|headless' || status=1
cd ..
scripts/sanitizer-tests.sh || status=1
exit $status
