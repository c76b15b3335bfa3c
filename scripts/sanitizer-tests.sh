#!/usr/bin/env bash
# Runs the headless film tests again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

for kind in address thread; do
  dir="build-$kind"
  cmake -S . -B "$dir" -DVARO_SANITIZE="$kind" -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target headless_tests
  echo "== headless tests under the $kind sanitizer"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    TSAN_OPTIONS=halt_on_error=1 "$dir/tests/headless/headless_tests" --gtest_brief=1
done
