#!/usr/bin/env bash
# Runs the QENCFG harness under wine64 on a virtual X display, over the stand-in engine
# and audio libraries.
#   run_gui_test.sh PREFIX HARNESS.exe QENCFG.exe qen.dll qen.dll-without-TTS_Open
#                   KesABF.dll KesDSF.dll RUN_DIR
# RUN_DIR receives the engine folder, the folders of the two broken installations and the
# screenshots (screenshots/*.png).
set -euo pipefail
prefix=$1 harness=$2 qencfg=$3 qen=$4 noopen=$5 kesabf=$6 kesdsf=$7 run=$8

rm -rf "$run"
mkdir -p "$run/engine" "$run/missing" "$run/noopen" "$run/screenshots"
cp "$qencfg" "$qen" "$kesabf" "$kesdsf" "$run/engine/"
cp "$qencfg" "$run/missing/"
cp "$qencfg" "$run/noopen/"
cp "$noopen" "$run/noopen/qen.dll"

GTEST_FILTER=${GTEST_FILTER:--RealEngine.*} \
  "$(dirname "$0")/gui_session.sh" "$prefix" "$harness" "Z:${run//\//\\}"
