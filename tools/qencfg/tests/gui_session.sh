#!/usr/bin/env bash
# Runs a Windows x86_64 program under wine64 on a virtual X display (xvfb-run), in a Wine
# prefix with the X11 graphics driver: the null driver of the other Windows tests draws
# nothing to photograph. The prefix is made once, under a lock; the program's exit status
# is the script's.
#   gui_session.sh PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail
prefix=$1; shift

command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/bootstrap installs it)" >&2; exit 1; }
wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
wineserver=$(dirname "$wine")/wineserver
[[ -x "$wineserver" ]] || wineserver=wineserver

export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"

mkdir -p "$(dirname "$prefix")"
# The prefix is made on the virtual display too: Wine's first start brings up its desktop.
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  (
    flock 9
    if [[ ! -f "$WINEPREFIX/.tessera-ready" ]]; then
      "$0" wineboot --init >/dev/null 2>&1
      "$1" -w || true
      touch "$WINEPREFIX/.tessera-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
  status=0
  "$0" "${@:2}" || status=$?
  "$1" -k 2>/dev/null || true
  exit $status
' "$wine" "$wineserver" "$@"
