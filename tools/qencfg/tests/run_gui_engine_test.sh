#!/usr/bin/env bash
# Runs the QENCFG harness's RealEngine tests under wine64 on a virtual X display: QENCFG.exe
# over the engine library itself (the x86_64 twin) and the audio output libraries, in an
# engine folder with the native build's languages, voices and settings.
#   run_gui_engine_test.sh PREFIX HARNESS.exe QENCFG.exe LIBRARY_FOLDER AUDIO_FOLDER
#                          NATIVE_BUILD RUN_DIR
# LIBRARY_FOLDER holds qen.dll, AUDIO_FOLDER KesABF.dll and KesDSF.dll. Wave-out plays
# through Wine's ALSA driver to ALSA's file plugin over its null device, set up in a home
# folder of the run's own: every stream Wine opens is kept, in RUN_DIR/played.wav and
# played.wav.0001, .0002, ... (a later stream does not overwrite an earlier). Exits 77
# (skipped) when the native build has no engine folder.
set -euo pipefail
prefix=$1 harness=$2 qencfg=$3 library=$4 audio=$5 native=$6 run=$7

native_folder=$native/engine-folder
if [[ ! -d $native_folder/Language ]]; then
  echo "skipped: the native build ($native) has no engine folder" >&2
  exit 77
fi

rm -rf "$run"
mkdir -p "$run/engine" "$run/home" "$run/screenshots"
# The languages and sound effects (read only) as hard links where the file system allows,
# else copies; the settings folder, a few small files the engine may write, copied. No
# portable marker: the settings and voice tables are the registry's, as installed.
for data in Language SFX; do
  cp -al "$native_folder/$data" "$run/engine/" 2>/dev/null || cp -r "$native_folder/$data" "$run/engine/"
done
cp -r "$native_folder/Settings" "$run/engine/"
cp "$qencfg" "$library/qen.dll" "$audio/KesABF.dll" "$audio/KesDSF.dll" "$run/engine/"

cat > "$run/home/.asoundrc" <<ASOUND
pcm.!default {
  type file
  slave.pcm "null"
  file "$run/played.wav"
  format "wav"
  truncate false
}
ASOUND

HOME=$run/home GTEST_FILTER='RealEngine.*' \
  "$(dirname "$0")/gui_session.sh" "$prefix" "$harness" "Z:${run//\//\\}"
