#!/usr/bin/env bash
# Runs the QENCFG harness under wine64 on a virtual X display.
#   run_gui_test.sh PREFIX HARNESS.exe QENCFG.exe qen.dll qen.dll-without-TTS_Open
#                   KesABF.dll KesDSF.dll RUN_DIR
# The prefix is this test's own, with Wine's X11 graphics driver (the other Windows
# tests use the null driver, which draws nothing to photograph). RUN_DIR receives the
# engine folder, the folders of the two broken installations and the screenshots
# (screenshots/*.png).
set -euo pipefail
prefix=$1 harness=$2 qencfg=$3 qen=$4 noopen=$5 kesabf=$6 kesdsf=$7 run=$8

command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/bootstrap installs it)" >&2; exit 1; }
wine=$(command -v wine64 || true)
[[ -n "$wine" ]] || wine=/usr/lib/wine/wine64
wineserver=$(dirname "$wine")/wineserver
[[ -x "$wineserver" ]] || wineserver=wineserver

export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"

rm -rf "$run"
mkdir -p "$run/engine" "$run/missing" "$run/noopen" "$run/screenshots"
cp "$qencfg" "$qen" "$kesabf" "$kesdsf" "$run/engine/"
cp "$qencfg" "$run/missing/"
cp "$qencfg" "$run/noopen/"
cp "$noopen" "$run/noopen/qen.dll"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -e
  if [[ ! -f "$WINEPREFIX/.tessera-ready" ]]; then
    "$0" wineboot --init >/dev/null 2>&1
    "$1" -w || true
    touch "$WINEPREFIX/.tessera-ready"
  fi
  status=0
  "$0" "$2" "$3" || status=$?
  "$1" -k 2>/dev/null || true
  exit $status
' "$wine" "$wineserver" "$harness" "$(winepath() { echo "Z:${1//\//\\}"; }; winepath "$run")"
