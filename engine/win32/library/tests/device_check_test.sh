#!/usr/bin/env bash
# The engine's device check at its start, under Wine over stand-in audio output libraries
# whose first device plays 8000 and 16000 Hz (flags 3): a stored rate of 8000 or 16000 Hz
# is the rate the engine speaks at, and a stored Output Type 1 binds KesDSF.dll (the
# folder holds no KesABF.dll to fall back on, so the engine starts only over KesDSF).
#   device_check_test.sh RUNNER PREFIX LIBRARY_FOLDER STANDIN_WAVEOUT STANDIN_DIRECTSOUND
#                        NATIVE_BUILD WORK_FOLDER
# Exits 77 (skipped) without the native build's engine folder (its languages are spoken).
set -euo pipefail
runner=$1 prefix=$2 library=$3 waveout=$4 directsound=$5 native=$6 work=$7
data=$native/engine-folder
if [[ ! -d $data/Language ]]; then
  echo "skipped: the native build ($native) has no engine folder" >&2
  exit 77
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

# speak NAME AUDIO_LIBRARY EXPECTED_RATE SETTING...: an engine folder with one audio
# library and the settings given, spoken into NAME.wav.
speak() {
  local name=$1 audio=$2 expected=$3
  shift 3
  local engine=$work/$name
  mkdir -p "$engine/Settings"
  cp "$library/qen.dll" "$library/qenprobe.exe" "$audio" "$engine/"
  cp -r "$data/Language" "$data/SFX" "$engine/"
  touch "$engine/KesTTS.portable"
  printf '[TTS]\n' > "$engine/Settings/KesTTS.ini"
  printf '%s\n' "$@" >> "$engine/Settings/KesTTS.ini"
  (cd "$engine" && "$runner" "$prefix" qenprobe.exe qen.dll --speak "Eight, then sixteen." \
     -o "../$name.wav") 2> "$work/$name.err" || fail "$name: $(grep -v '^ALSA' "$work/$name.err")"
  local rate
  rate=$(soxi -r "$work/$name.wav")
  [[ $rate == "$expected" ]] || fail "$name: spoken at $rate Hz, not $expected"
  ! grep -q "DirectX is not installed" "$work/$name.err" || fail "$name: DirectSound was not found"
  echo "$name: $rate Hz"
}

speak waveout-8000 "$waveout" 8000 OutputType=0 SampleRate=8000 "WOOutputDev=Microsoft Sound Mapper"
speak directsound-16000 "$directsound" 16000 OutputType=1 SampleRate=16000 \
  "DSOutputDev=Primary Sound Driver"
# The DirectSound stand-in's second device plays 8000 Hz only: 16000 becomes 22050.
speak directsound-headset "$directsound" 22050 OutputType=1 SampleRate=16000 DSOutputDev=Headset
