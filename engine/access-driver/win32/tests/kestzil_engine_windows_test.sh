#!/usr/bin/env bash
# KESTZIL.dll under Wine over the real qen.dll: the harness's KestzilEngineTest, run from a
# driver folder "Zil" inside an engine folder made of the native build's data and settings
# with the Windows engine and audio output libraries in place of the native ones.
#   kestzil_engine_windows_test.sh RUNNER PREFIX DRIVER_FOLDER LIBRARY_FOLDER AUDIO_FOLDER
#                                  NATIVE_BUILD WORK_FOLDER
# DRIVER_FOLDER holds KESTZIL.dll, the harness and its text file; LIBRARY_FOLDER qen.dll;
# AUDIO_FOLDER KesABF.dll. Exits 77 (skipped) when the native build is missing.
set -euo pipefail
runner=$1 prefix=$2 driver=$3 library=$4 audio=$5 native=$6 work=$7

native_folder=$native/engine-folder
if [[ ! -f $native_folder/qen.so ]]; then
  echo "skipped: the native build ($native) has no engine folder" >&2
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/home"
cp -r "$native_folder" "$work/engine"
rm -f "$work/engine"/*.so
cp "$library/qen.dll" "$audio/KesABF.dll" "$work/engine/"
mkdir "$work/engine/Zil"
cp "$driver/KESTZIL.dll" "$driver/kestzil_windows_tests.exe" "$driver/kzt00099.ini" \
   "$work/engine/Zil/"
# Wave-out plays to ALSA's null device, configured in a home folder of the test's own.
printf 'pcm.!default {\n  type null\n}\n' > "$work/home/.asoundrc"

cd "$work/engine/Zil"
HOME=$work/home GTEST_FILTER='KestzilEngineTest.*' "$runner" "$prefix" kestzil_windows_tests.exe
