#!/bin/sh
# Replays every kept input, then fuzzes for a bounded time.
# usage: run_fuzz.sh FUZZER SOURCE_FOLDER SEEDS WORK_FOLDER SECONDS
set -eu
fuzzer=$1 here=$2 seeds=$3 work=$4 seconds=$5
mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
export TMPDIR="$work/tmp"

# Inputs that once crashed or disagreed, and the seeds: each must pass.
set --
for input in "$here"/regressions/* "$seeds"/*; do
  [ -f "$input" ] && set -- "$@" "$input"
done
"$fuzzer" -rss_limit_mb=3072 "$@"

# New findings land in artifacts/; keep them in regressions/ once mended.
exec "$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=3072 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
