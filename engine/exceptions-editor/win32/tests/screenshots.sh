#!/usr/bin/env bash
# Runs the exceptions editor's harness on a virtual X display (Xvfb) under wine64 with
# Wine's X11 driver, so that the pictures it writes beside the program (exnedit-*.bmp: the
# main window, the rule editor and the boxes) show the windows for a person to look at.
#   screenshots.sh PREFIX_DIR HARNESS.exe
set -euo pipefail
prefix=$1; harness=$2

command -v Xvfb >/dev/null || { echo "screenshots.sh: Xvfb is not installed" >&2; exit 127; }
wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64

exec 3< <(Xvfb -displayfd 4 -screen 0 1024x768x24 -nolisten tcp 4>&1 2>/dev/null)
xvfb=$!
read -r display <&3
trap 'kill "$xvfb" 2>/dev/null || true' EXIT

export DISPLAY=:$display WINEPREFIX=$prefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [[ ! -f "$prefix/.tessera-ready" ]]; then
    "$wine" wineboot --init >/dev/null 2>&1
    wineserver -w 2>/dev/null || true
    touch "$prefix/.tessera-ready"
  fi
  if [[ ! -f "$prefix/.tessera-undecorated" ]]; then
    # Wine draws the window frames itself (there is no window manager to draw them).
    "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
    wineserver -w 2>/dev/null || true
    touch "$prefix/.tessera-undecorated"
  fi
) 9>"$prefix.lock"

status=0
"$wine" "$harness" || status=$?
wineserver -k 2>/dev/null || true
exit $status
