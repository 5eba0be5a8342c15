#!/bin/sh
# Runs a program of the 32-bit Windows build under Wine: the emulator of that
# build's tests (and of their discovery while building).
#   wine32_run.sh STATE PROGRAM [ARGS...]
# The prefix is STATE/prefix; the test fixture (cmake/wine_fixture.sh) makes
# it afresh for each test run, and a program run before that (at build time)
# makes it once, under a lock, so that parallel first runs do not race.
set -eu
state=$1
shift
wine=/usr/lib/wine/wine
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Every process of the prefix must agree on one display: the fixture's X
# server when it started one, else none.
if [ -f "$state/display" ]; then export DISPLAY="$(cat "$state/display")"; else unset DISPLAY; fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$state"
  flock "$state/prefix.lock" sh -c \
    '[ -f "$WINEPREFIX/system.reg" ] || { "$1" wineboot --init </dev/null >/dev/null 2>&1; "$2" -w; }' \
    sh "$wine" /usr/lib/wine/wineserver
fi
# Under heavy load the loader itself now and then dies of a segmentation
# fault before the program starts (a crash of the program is reported by Wine
# with another status); such a start is tried again.
. "$(dirname "$0")/wine_output.sh"
for attempt in 1 2 3; do
  status=0
  wine_output_via_files "$wine" "$@" || status=$?
  [ "$status" -eq 139 ] || exit "$status"
done
exit "$status"
