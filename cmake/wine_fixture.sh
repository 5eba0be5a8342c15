#!/bin/sh
# The Wine test environment of one test run, in the build tree:
#   wine_fixture.sh setup   STATE WINE WINESERVER [XVFB]
#   wine_fixture.sh cleanup STATE WINE WINESERVER
#   wine_fixture.sh run     STATE WINE PROGRAM [ARGS...]
# setup makes a fresh Wine prefix in STATE/prefix, the Unix locales the tests
# switch to in STATE/locales, and starts one X server for every test (the
# prefix's desktop is shared by all its processes, so they must agree on one
# display); run starts a program there; cleanup stops the server.
set -eu
action=$1 state=$2 wine=$3
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
setup)
  wineserver=$4 xvfb=${5:-}
  mkdir -p "$state"
  if [ -f "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; rm -f "$state/xvfb.pid"; fi
  if [ -d "$WINEPREFIX" ]; then "$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"; fi
  rm -f "$state/display"
  if [ -n "$xvfb" ]; then
    # The first free display; another test run may take the same number at
    # the same moment, so a server that does not stay up is retried higher.
    n=90
    while :; do
      while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
      setsid "$xvfb" ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
      pid=$!
      i=0
      while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $i -lt 100 ] && kill -0 $pid 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
      sleep 0.3
      if kill -0 $pid 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then break; fi
      kill $pid 2>/dev/null || true
      n=$((n + 1))
      [ $n -lt 190 ] || { echo "no free X display" >&2; exit 1; }
    done
    echo $pid > "$state/xvfb.pid"
    echo ":$n" > "$state/display"
    export DISPLAY=":$n"
  fi
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
  "$wineserver" -w
  [ -f "$WINEPREFIX/system.reg" ] || { echo "no Wine prefix in $WINEPREFIX" >&2; exit 1; }
  # CJK text in the dialogs of every locale: the CJK font linked, for the
  # characters it lacks, to the face that stands in here for the dialog font
  # (fontconfig's match for it). Linked to a face that is not installed, such
  # as the dialog font's own name, the CJK font would stand in for all of it,
  # and every dialog's metrics would change.
  if command -v fc-match >/dev/null 2>&1; then
    face=$(fc-match -f '%{family[0]}' Tahoma 2>/dev/null || true)
    for cjk in 'WenQuanYi Micro Hei' 'Noto Sans CJK JP'; do
      [ "$(fc-match -f '%{family[0]}' "$cjk" 2>/dev/null)" = "$cjk" ] || continue
      [ -n "$face" ] && [ "$face" != "$cjk" ] || break
      "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
        /t REG_MULTI_SZ /d "$(basename "$(fc-match -f '%{file}' "$cjk")"),$cjk" /f </dev/null >/dev/null 2>&1 || true
      "$wineserver" -w
      break
    done
  fi
  if command -v localedef >/dev/null 2>&1; then
    mkdir -p "$state/locales"
    for name in de_DE de_CH ru_RU en_US fi_FI ja_JP; do
      [ -d "$state/locales/$name.UTF-8" ] || localedef -i $name -f UTF-8 "$state/locales/$name.UTF-8" >/dev/null 2>&1 || true
    done
  fi
  ;;
cleanup)
  wineserver=$4
  "$wineserver" -k 2>/dev/null || true
  if [ -f "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; rm -f "$state/xvfb.pid"; fi
  ;;
run)
  shift 3
  export LOCPATH="$state/locales"
  if [ -f "$state/display" ]; then export DISPLAY="$(cat "$state/display")"; else unset DISPLAY; fi
  . "$(dirname "$0")/wine_output.sh"
  wine_output_via_files "$wine" "$@"
  ;;
esac
