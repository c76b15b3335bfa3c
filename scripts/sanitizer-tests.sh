#!/usr/bin/env bash
# Runs the headless film tests again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer; then the tools,
# built with the first two, through a sample of the fault table.
set -euo pipefail
cd "$(dirname "$0")/.."

for kind in address thread; do
  dir="build-$kind"
  cmake -S . -B "$dir" -DVARO_SANITIZE="$kind" -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target headless_tests sound_writer_tests
  echo "== headless tests under the $kind sanitizer"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    TSAN_OPTIONS=halt_on_error=1 "$dir/tests/headless/headless_tests" --gtest_brief=1
  echo "== the player's sound writer and its thread under the $kind sanitizer"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    TSAN_OPTIONS=halt_on_error=1 xvfb-run -a "$dir/tests/sound_writer/sound_writer_tests"
done

dir=build-address
cmake --build "$dir" -j"$(nproc)" --target varo-datafile varo-capture fault_shim film_datafile varo-film-script
echo "== the tools under the address sanitizer, through the fault table"
tests/python tests/faults/faults.py --sanitized --datafile-tool "$dir/tools/datafile_builder/varo-datafile" \
  --capture "$dir/tools/capture/varo-capture" --player "$dir/varo" --data "$dir/data.varo" \
  --shim "$dir/tests/faults/fault_shim.so" --script-tool "$dir/tests/e2e/varo-film-script" --programs datafile export check wav frames mp4
