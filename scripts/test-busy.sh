#!/usr/bin/env bash
# Runs the README's test command as a laptop doing other work sees it: the
# whole of scripts/test.sh pinned to two cores, with two busy loops
# (`yes > /dev/null`) pinned to the same two cores for as long as it runs.
#
#   bash scripts/test-busy.sh [CORES]
#
# CORES are two cores in taskset's form ("2,3"); by default the first two
# this shell may run on. The status is the test command's; the last line
# says how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {
  # Cpus_allowed_list ("0-3,8") as one core a line.
  local list part
  list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
  for part in ${list//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

cores=${1:-$(allowed | head -n 2 | paste -sd, -)}
if ! taskset -c "$cores" true 2>/dev/null; then
  echo "test-busy: cannot run on cores $cores" >&2
  exit 2
fi

loops=()
end_loops() {
  if [ ${#loops[@]} -gt 0 ]; then kill "${loops[@]}" 2>/dev/null || true; fi
}
trap end_loops EXIT
for _ in 1 2; do
  taskset -c "$cores" yes >/dev/null &
  loops+=($!)
done

started=$SECONDS
status=0
taskset -c "$cores" bash scripts/test.sh || status=$?
took=$((SECONDS - started))
printf 'test-busy: %s after %d min %02d s on cores %s beside two busy loops\n' \
  "$([ $status -eq 0 ] && echo passed || echo "failed (status $status)")" $((took / 60)) $((took % 60)) "$cores"
exit $status
