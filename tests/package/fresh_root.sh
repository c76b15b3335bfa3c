#!/usr/bin/env bash
# Installs the Debian package into a fresh minimal Debian 12 root, as a user
# would, and uses it there:
#   - apt-get install ./varo_*.deb, with nothing else installed but what the
#     package depends on, and Xvfb and xdotool to watch it and press Esc;
#   - for a user of the root, /usr/games/varo started from / shows the title
#     (Xvfb's screen against the frame varo-title-frame draws from the
#     installed data.varo), and Esc ends it with status 0;
#   - the package's own tests (debian/tests/control), run as autopkgtest
#     runs them, for that user: the whole film to its closing caption;
#   - varo-capture, found on the user's PATH, with no --data and no
#     data.varo at hand, writes a WAV from the installed one;
#   - varo-datafile, found there too, passes the installed data.varo;
#   - apt-get purge varo leaves no file behind.
# The root is made once with debootstrap --variant=minbase and cached as a
# tarball in /var/cache/varo-fresh-root/ (VARO_FRESH_ROOT_CACHE); every run
# unpacks a new copy, enters it with chroot, and on every way out ends what
# runs in it, unmounts everything and deletes it. The film plays in a network
# namespace of its own, so its X server cannot meet one of the host's.
# Needs root and the Debian mirror the host's apt uses; exits 77 (skipped)
# when not run as root.
# Usage: fresh_root.sh VARO_DEB VARO_TITLE_FRAME
set -euo pipefail

deb=$(realpath "$1")
title_frame=$(realpath "$2")
package_tests=$(realpath "$(dirname "$0")/../../debian/tests")
[ "$(id -u)" = 0 ] || { echo "fresh_root: skipped: chroot and mount need root"; exit 77; }

SUITE=bookworm
CACHE=${VARO_FRESH_ROOT_CACHE:-/var/cache/varo-fresh-root}
TARBALL=$CACHE/$SUITE-minbase.tar.gz
PATH_IN_ROOT=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
USER_PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games   # a Debian user's
t0=$SECONDS
note() { echo "fresh_root: [$((SECONDS - t0)) s] $*"; }
fail() { echo "fresh_root: FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/varo-fresh-root.XXXXXX")
root=$work/root

# --- Leaving nothing behind, whatever happens ---------------------------------
in_root_pids() {
  local p link
  for p in /proc/[0-9]*; do
    link=$(readlink "$p/root" 2> /dev/null) || continue
    if [ "$link" = "$root" ] || [[ $link == "$root"/* ]]; then echo "${p#/proc/}"; fi
  done
}
mounts_in_root() {
  findmnt -rn -o TARGET | while IFS= read -r t; do
    t=$(printf '%b' "$t")   # findmnt -r writes a space as \x20
    if [ "$t" = "$root" ] || [[ $t == "$root"/* ]]; then echo "$t"; fi
  done | sort -r
}
cleanup() {
  local rc=$? pids t _
  trap - EXIT INT TERM HUP
  set +e
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    pids=$(in_root_pids)
    [ -z "$pids" ] && break
    # shellcheck disable=SC2086
    if [ "$_" -lt 6 ]; then kill -TERM $pids 2> /dev/null; else kill -KILL $pids 2> /dev/null; fi
    sleep 0.5
  done
  for _ in 1 2 3; do
    while IFS= read -r t; do
      [ -n "$t" ] && { umount "$t" 2> /dev/null || umount -l "$t"; }
    done < <(mounts_in_root)
  done
  if [ -n "$(mounts_in_root)" ] || [ -n "$(in_root_pids)" ]; then
    echo "fresh_root: still mounted or running in $root; not deleting it" >&2
    [ "$rc" = 0 ] && rc=1
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# --- The cached root ----------------------------------------------------------
# The mirror the host's apt uses for the suite: deb822 sources first, then
# one-line lists.
host_mirror() {
  local m
  m=$(cat /etc/apt/sources.list.d/*.sources 2> /dev/null | awk -v s="$SUITE" 'BEGIN { RS = "" }
    { uri = ""; ok = 0; n = split($0, L, "\n")
      for (i = 1; i <= n; i++) {
        if (L[i] ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", L[i]); split(L[i], U, /[ \t]+/); uri = U[1] }
        if (L[i] ~ /^Suites:/ && (" " L[i] " ") ~ (" " s " ")) ok = 1
        if (L[i] ~ /^Enabled:[ \t]*no/) ok = 0
      }
      if (ok && uri != "") { print uri; exit } }')
  [ -n "$m" ] || m=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null | awk -v s="$SUITE" '
    $1 == "deb" { i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                  if ($(i + 1) == s) { print $i; exit } }')
  [ -n "$m" ] || fail "no Debian $SUITE mirror in the host's apt sources"
  echo "$m"
}

make_tarball() {
  local build mirror
  mirror=$(host_mirror)
  build=$(mktemp -d "$CACHE/build.XXXXXX")
  note "debootstrap --variant=minbase $SUITE from $mirror (once; cached in $CACHE)"
  if ! debootstrap --variant=minbase --include=ca-certificates "$SUITE" "$build" "$mirror" > "$CACHE/debootstrap.log" 2>&1; then
    tail -20 "$CACHE/debootstrap.log" >&2
    rm -rf --one-file-system "$build"
    fail "debootstrap failed (log: $CACHE/debootstrap.log)"
  fi
  # As a fresh install: no package lists, no downloaded packages, and no
  # services started by package scripts, since a chroot has no init.
  find "$build/var/lib/apt/lists" "$build/var/cache/apt" -type f -delete
  printf '#!/bin/sh\nexit 101\n' > "$build/usr/sbin/policy-rc.d"
  chmod 755 "$build/usr/sbin/policy-rc.d"
  tar -C "$build" --one-file-system --numeric-owner -czf "$TARBALL.partial" .
  mv "$TARBALL.partial" "$TARBALL"
  rm -rf --one-file-system "$build"
}

mkdir -p "$CACHE"
(
  flock 9   # one debootstrap at a time on this machine
  [ -s "$TARBALL" ] || make_tarball
) 9> "$CACHE/lock"
mkdir "$root"
tar -C "$root" --numeric-owner -xzpf "$TARBALL"
chmod 755 "$root"   # a root folder made by mktemp is private; / is not
note "fresh root unpacked"

# --- Into the root --------------------------------------------------------------
# The host's sources for the suite, the keyrings they name, and the apt settings
# that say how the mirror is reached; no third-party repositories.
rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  awk -v s="$SUITE" 'BEGIN { RS = ""; ORS = "\n\n" } $0 ~ ("\nSuites:[^\n]*[ \t]" s "([- \t\n]|$)")' "$f" \
    > "$root/etc/apt/sources.list.d/$(basename "$f")"
done
grep -h -E "^deb(\s+\[[^]]*\])?\s+\S+\s+$SUITE(-\S+)?\s" /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
  2> /dev/null > "$root/etc/apt/sources.list" || true
for k in $(cat "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/* |
  grep -oiE '(signed-by=|Signed-By:[[:space:]]*)/[^] ,[:space:]]+' | sed -E 's/^[^/]*//' | sort -u); do
  [ -f "$k" ] && [ ! -e "$root$k" ] && install -D -m 644 "$k" "$root$k"
done
for f in /etc/apt/apt.conf /etc/apt/apt.conf.d/*; do
  [ -f "$f" ] && grep -qiE 'Proxy|Check-Valid-Until|Check-Date' "$f" && cp "$f" "$root$f"
done
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --make-private "$root/dev/pts"
mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$root/dev/shm"

in_root() {
  chroot "$root" /usr/bin/env -i -C /root HOME=/root "PATH=$PATH_IN_ROOT" LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
apt_in_root() {
  in_root apt-get -q -y -o Dpkg::Use-Pty=0 "$@" > "$work/apt.log" 2>&1 || { tail -30 "$work/apt.log" >&2; fail "apt-get $*"; }
}

apt_in_root update
apt_in_root install --no-install-recommends xvfb xauth xdotool
# What the package's own tests need besides the package.
test_depends=$(sed -n 's/^Depends:[[:space:]]*//p' "$package_tests/control" | tr ',' '\n' |
  sed 's/^[[:space:]]*//; s/[[:space:]]*$//' | grep -v -x -e varo -e '@' -e '' | sort -u)
# shellcheck disable=SC2086 # one package name a word
apt_in_root install --no-install-recommends $test_depends
# What the package depends on, so that purging it can be compared with the
# root as it was just before.
apt_in_root satisfy --no-install-recommends "$(dpkg-deb -f "$deb" Depends)"
in_root useradd --create-home player
note "Xvfb, xdotool, the package's dependencies and a user installed"

# Every path but the ones apt, dpkg and the tests themselves change.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp -o -path ./root -o -path ./home \
    -o -path ./var/log -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune \
    -o -printf '%y %p\n' | sort)
}
snapshot > "$work/before.txt"

cp "$deb" "$root/root/"
apt_in_root install --no-install-recommends "./$(basename "$deb")"
in_root dpkg-query -W -f='${Status}\n' varo | grep -q '^install ok installed$' || fail "varo is not installed"
note "apt-get install ./$(basename "$deb"): installed"

# --- The film, from /, on an X server of its own -----------------------------
# Xvfb keeps its screen in a file (-fbdir) that is read from out here; the
# player gets Esc once that screen has shown the title.
"$title_frame" "$root/usr/share/games/varo/data.varo" "$work/title.bmp"
as_player=(chroot --userspec=player:player "$root" /usr/bin/env -i -C / HOME=/home/player USER=player
  "PATH=$USER_PATH" LC_ALL=C.UTF-8)
cat > "$root/tmp/watch.sh" << 'EOF'
#!/bin/sh
cd /
mkdir -p /tmp/screen
exec xvfb-run -a -s "-screen 0 640x480x24 -nolisten tcp -fbdir /tmp/screen" sh -c '
  /usr/games/varo > /tmp/varo.stdout 2> /tmp/varo.stderr &
  player=$!
  i=0
  while [ ! -e /tmp/screen/title-seen ] && [ $i -lt 900 ] && kill -0 $player 2> /dev/null; do
    sleep 0.1; i=$((i + 1))
  done
  xdotool keydown Escape; sleep 0.3; xdotool keyup Escape
  status=0
  wait $player || status=$?
  echo $status > /tmp/varo.status'
EOF
unshare --net "${as_player[@]}" sh /tmp/watch.sh > "$work/watch.log" 2>&1 &
watcher=$!
screen_file=$root/tmp/screen/Xvfb_screen0
seen=""
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ] && kill -0 "$watcher" 2> /dev/null; do
  if [ -s "$screen_file" ] && convert "xwd:$screen_file" "$work/shot.png" 2> /dev/null; then
    # Palette values widen from 6 to 8 bits with rounding that may differ by one.
    differing=$(compare -metric AE -fuzz 1% "$work/shot.png" "$work/title.bmp" null: 2>&1 || true)
    [ "$differing" = 0 ] && { seen=yes; break; }
  fi
  sleep 0.2
done
touch "$root/tmp/screen/title-seen" 2> /dev/null || true
wait "$watcher" || true
[ -n "$seen" ] || { cat "$work/watch.log" "$root/tmp/varo.stdout" >&2; fail "the screen never showed the title"; }
status=$(cat "$root/tmp/varo.status" 2> /dev/null || echo none)
[ "$status" = 0 ] || { cat "$root/tmp/varo.stdout" >&2; fail "/usr/games/varo ended with status $status after Esc, expected 0"; }
note "/usr/games/varo from /: the title shown, status 0 on Esc"

# --- The package's own tests --------------------------------------------------
# Each test of debian/tests/control, run as autopkgtest runs it: from a copy
# of the source's debian/ folder, with a scratch folder of its own, as the
# user (as root where it needs root), in a network namespace of its own.
mkdir -p "$root/tmp/source/debian"
cp -r "$package_tests" "$root/tmp/source/debian/"
chmod -R a+rX "$root/tmp/source"
for name in $(sed -n 's/^Tests:[[:space:]]*//p' "$package_tests/control" | tr ', ' '\n\n'); do
  [ -n "$name" ] || continue
  scratch=/tmp/autopkgtest-$name
  mkdir -m 1777 "$root$scratch"
  as=("${as_player[@]}")
  if sed -n "/^Tests:.*\b$name\b/,/^\$/p" "$package_tests/control" | grep -q '^Restrictions:.*needs-root'; then
    as=(chroot "$root" /usr/bin/env -i -C / HOME=/root "PATH=$PATH_IN_ROOT" LC_ALL=C.UTF-8)
  fi
  if ! unshare --net "${as[@]}" env -C /tmp/source AUTOPKGTEST_TMP="$scratch" "debian/tests/$name" \
    > "$work/test-$name.log" 2>&1; then
    cat "$work/test-$name.log" >&2
    fail "the package's test $name failed"
  fi
  note "debian/tests/$name: passed ($(tail -1 "$work/test-$name.log"))"
done

# --- varo-capture with the installed data.varo -------------------------------
"${as_player[@]}" sh -c 'mkdir /tmp/capture && cd /tmp/capture && varo-capture --quiet --seed 1 --to 5 film.wav' \
  > "$work/capture.log" 2>&1 ||
  { cat "$work/capture.log" >&2; fail "varo-capture without --data failed"; }
wav=$root/tmp/capture/film.wav
[ "$(head -c 4 "$wav")" = RIFF ] && [ "$(tail -c +9 "$wav" | head -c 4)" = WAVE ] || fail "film.wav is no WAV file"
# Five seconds of 16-bit stereo at 44100 Hz.
[ "$(stat -c %s "$wav")" -ge 882000 ] || fail "film.wav holds less than five seconds: $(stat -c %s "$wav") bytes"
note "varo-capture without --data: a WAV of five seconds"

"${as_player[@]}" varo-datafile --check /usr/share/games/varo/data.varo > "$work/check.log" 2>&1 ||
  { cat "$work/check.log" >&2; fail "varo-datafile --check refuses the installed data.varo"; }
note "varo-datafile --check: the installed data.varo passes ($(wc -l < "$work/check.log") objects)"

# --- Purged, nothing left ----------------------------------------------------
apt_in_root purge varo
in_root dpkg-query -W varo > /dev/null 2>&1 && fail "dpkg still knows varo after the purge"
snapshot > "$work/after.txt"
if ! diff -u "$work/before.txt" "$work/after.txt" > "$work/left.diff"; then
  cat "$work/left.diff" >&2
  fail "the root differs from before the install after apt-get purge varo"
fi
note "apt-get purge varo: the root as before the install"
echo "fresh_root: PASS"
