#!/usr/bin/env bash
# The Windows download holds exactly varo.exe, data.varo, README.txt and
# LICENSE.txt, and its text files have Windows line ends throughout.
# Usage: zip_test.sh VARO_ZIP
set -euo pipefail
zip=$1

listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
expected="LICENSE.txt README.txt data.varo varo.exe "
[ "$listed" = "$expected" ] || { echo "zip_test: $zip holds: $listed; expected: $expected" >&2; exit 1; }

for text in README.txt LICENSE.txt; do
  # Every line ends in CR LF, the last one too.
  lines=$(unzip -p "$zip" "$text" | wc -l)
  crlf=$(unzip -p "$zip" "$text" | grep -c $'\r$' || true)
  last=$(unzip -p "$zip" "$text" | tail -c 2 | od -An -tx1 | tr -d ' ')
  if [ "$lines" = 0 ] || [ "$crlf" != "$lines" ] || [ "$last" != 0d0a ]; then
    echo "zip_test: $text: $crlf of $lines lines end in CR LF (last bytes $last)" >&2
    exit 1
  fi
  echo "zip_test: $text: $lines lines, all ending in CR LF"
done
echo "zip_test: $zip holds $expected"
