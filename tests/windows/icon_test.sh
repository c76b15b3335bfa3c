#!/usr/bin/env bash
# The program icon is one 32 by 32 picture in 16 colours, and the resource
# script puts it, alone, in icon group 500.
# Usage: icon_test.sh ICON_FILE RESOURCE_SCRIPT
set -euo pipefail
icon=$1 rc=$2

listing=$(icotool -l "$icon")
expected='--icon --index=1 --width=32 --height=32 --bit-depth=4 --palette-size=16'
if [ "$listing" != "$expected" ]; then
  printf 'icon_test: %s lists as\n%s\nexpected\n%s\n' "$icon" "$listing" "$expected" >&2
  exit 1
fi

resources=$(grep -v '^[[:space:]]*$' "$rc")
if [ "$resources" != "500 ICON \"$(basename "$icon")\"" ]; then
  printf 'icon_test: %s should hold only the icon group 500, holds\n%s\n' "$rc" "$resources" >&2
  exit 1
fi
echo "icon_test: $icon is 32x32 in 16 colours, group 500"
