#!/usr/bin/env bash
# Plays one whole showing of the real player under Xvfb and reports where
# its time went: pauses, film ticks, fades, presents and the rest.
# Usage: benchmarks/showing/run.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/data.varo" "$work/"
cd "$work"
start=$(date +%s.%N)
export VARO_TIMING_REPORT="$work/report.txt" SHIM="$build/benchmarks/showing/libvaro_timing_shim.so" \
  PLAYER="$build/varo"
xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp" sh -c '
    LD_PRELOAD="$SHIM" "$PLAYER" 2>/dev/null & p=$!
    # Any key pressed during the film ends the end wait as soon as it starts.
    sleep 2; xdotool key space
    wait $p'
end=$(date +%s.%N)
cat report.txt
awk -v s="$start" -v e="$end" 'BEGIN { printf "whole run, Xvfb start to exit: %.3f s\n", e - s }'
