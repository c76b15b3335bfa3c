#!/usr/bin/env bash
# The web page's figures (page_bench.py) and, in the same run, the native
# player's (benchmarks/showing/run.sh), so that the two are read side by side.
# Usage: benchmarks/web/run.sh [build-dir] [web-zip]
#   build-dir  a native build with the tests (varo-film-moments) and varo
#   web-zip    default dist/varo-<version>-web.zip (scripts/package.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-build}" && pwd)
zip=${2:-$root/dist/varo-$(bash "$root/scripts/package.sh" version)-web.zip}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

unzip -q "$zip" -d "$work/site"
film_end=$("$build/tests/web/varo-film-moments" "$work/site/data.varo" 1 | awk '$2 == "end" { print $1 }')
"$root/tests/python" "$here/page_bench.py" "$work/site" "$film_end"
echo
echo "Native player under Xvfb (benchmarks/showing/run.sh)"
"$root/benchmarks/showing/run.sh" "$build" | sed 's/^/  /'
