#!/usr/bin/env bash
# Plays one whole showing of the real player under Xvfb with film_trace
# preloaded, and reports from its notes where the time went: pauses, film
# ticks, fades, palette sets, presents and the rest.
# Usage: benchmarks/showing/run.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/data.varo" "$work/"
cd "$work"
# The X screen is the film's own size.
size=$(sed -n 's/^constexpr int SCREEN_[WH]_PX = \([0-9]*\);.*/\1/p' "$here/../../src/resources/screen_size.h" |
       paste -sd x)
start=$(date +%s.%N)
export VARO_TRACE="$work/trace.txt" TRACER="$build/tools/film_trace/film_trace.so" PLAYER="$build/varo"
xvfb-run -a -s "-screen 0 ${size}x24 -nolisten tcp" sh -c '
    LD_PRELOAD="$TRACER" "$PLAYER" 2>/dev/null & p=$!
    # Any key pressed during the film ends the end wait as soon as it starts.
    sleep 2; xdotool key space
    wait $p'
end=$(date +%s.%N)
awk '
    BEGIN {
        done_of["rest"] = "rest"; done_of["fade_from"] = "fade"; done_of["fade_out"] = "fade"
        done_of["set_palette"] = "set_palette"; done_of["present"] = "present"
        done_of["screen_blit"] = "screen_draw"; done_of["screen_masked"] = "screen_draw"
        done_of["reveal"] = "reveal"
        bucket["fade"] = "fades"; bucket["set_palette"] = "palette sets"; bucket["present"] = "presents"
        bucket["screen_draw"] = "screen draws"; bucket["reveal"] = "reveal strips"
        split("film ticks (rest 1 ms)|pauses (longer rests)|fades|palette sets|presents|screen draws|reveal strips",
              order, "|")
    }
    $2 == "loaded" { loaded = $1 }
    $2 == "load_datafile_done" { film = 1; next }
    $2 == "end_wait" { film_end = $1; film = 0 }
    !film { next }
    first == "" { first = $1 }
    $2 == "reveal" && picture == "" { picture = $1 }
    $2 in done_of { name = done_of[$2]; began[name] = $1; ms[name] = $3; next }
    $2 ~ /_done$/ {
        name = substr($2, 1, length($2) - 5)
        if (name == "screen_blit" || name == "screen_masked") name = "screen_draw"
        if (!(name in began)) next
        b = name == "rest" ? (ms[name] <= 1 ? "film ticks (rest 1 ms)" : "pauses (longer rests)") : bucket[name]
        seconds[b] += $1 - began[name]; calls[b]++
        delete began[name]
    }
    END {
        printf "first picture after start: %.3f s\n", picture - loaded
        printf "film from first step to the end wait: %.3f s\n", film_end - first
        for (i = 1; i <= 7; ++i) printf "%-24s %8.3f s  %6d calls\n", order[i], seconds[order[i]], calls[order[i]]
    }' trace.txt
awk -v s="$start" -v e="$end" 'BEGIN { printf "whole run, Xvfb start to exit: %.3f s\n", e - s }'
