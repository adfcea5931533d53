#!/usr/bin/env bash
# The speech host through the whole provider: tessera-speak of the native build starts the
# guest host program under wine64 with the Windows build's x86_64 qen.dll and the native
# engine data, and
#  - a sentence in a language the engine speaks comes out as the native qenprobe speaks it
#    for the same voice and text, each sample with the audio unit's gain for SSML volume
#    100 (1.35);
#  - the window's intonation in the shared settings reaches the voice, and without it the
#    voice speaks as before;
#  - a voice whose language the engine lacks is answered by the fallback voice: the WAV
#    holds espeak-ng's own samples for the same text, and the provider's log says why.
#   speak_wine_test.sh NATIVE_BUILD WINDOWS_BUILD WORK_FOLDER
# Exits 77 (skipped) without the native build, or when wine64 cannot run Windows programs.
set -euo pipefail
native=$1 windows=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
speak=$native/provider/tessera-speak
probe=$native/tools/qenprobe/qenprobe
folder=$native/engine-folder
if [[ ! -x $speak || ! -x $probe || ! -f $folder/qen.so ]]; then
  echo "skipped: the native build ($native) has no tessera-speak, qenprobe and engine folder" >&2
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
export TESSERA_LAUNCH=wine64 TESSERA_WIN64_BUILD=$windows WINEPREFIX=$work/wineprefix
export XDG_CACHE_HOME=$work/caches XDG_CONFIG_HOME=$work/config LANG=en_GB.UTF-8
status=0
"$here/../../scripts/wine-run" "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  echo "skipped: wine64 cannot run Windows programs here" >&2
  exit 77
fi

# What the native engine speaks for the provider's request for UK voice 1.
text="The quick brown fox jumps over the lazy dog. Speech, at last!"
"$here/native_reference.sh" "$probe" "$folder" "$text" "$work/native.wav"
"$speak" --voice 44.1 -o "$work/spoken.wav" "$text" 2>"$work/speak.err" ||
  { cat "$work/speak.err" >&2; exit 1; }
python3 "$here/compare_wav.py" engine "$work/native.wav" "$work/spoken.wav"
if grep -q 'fallback voice' "$work/speak.err" ||
   grep -q 'Fallback\|Synthesis failed' "$XDG_CACHE_HOME/tessera-provider.log"; then
  echo "the engine did not speak:" >&2
  cat "$work/speak.err" "$XDG_CACHE_HOME/tessera-provider.log" >&2
  exit 1
fi

# The characteristics the application's window saves in the shared settings reach the
# voice: intonation 0 (head size and voicing at their defaults) flattens the pitch; with
# the settings removed the voice speaks as before.
settings=$XDG_CONFIG_HOME/tessera/preferences/7KQ2W9XP4L.group.com.kvt.tesseramac.json
mkdir -p "$(dirname "$settings")"
echo '{"intonation": 0, "headSizePercent": 50, "voicing": 100}' >"$settings"
"$speak" --voice 44.1 -o "$work/flat.wav" "$text" 2>"$work/speak.err" ||
  { cat "$work/speak.err" >&2; exit 1; }
read -r range _ < <(python3 "$here/../synhost/measure_speech.py" "$work/spoken.wav")
read -r flat _ < <(python3 "$here/../synhost/measure_speech.py" "$work/flat.wav")
echo "pitch range: $range semitones as the voice is, $flat with intonation 0"
awk -v f="$flat" -v r="$range" 'BEGIN { exit !(f < r * 0.5) }' ||
  { echo "intonation 0 did not flatten the pitch" >&2; exit 1; }
rm "$settings"
"$speak" --voice 44.1 -o "$work/again.wav" "$text" 2>"$work/speak.err" ||
  { cat "$work/speak.err" >&2; exit 1; }
python3 "$here/compare_wav.py" engine "$work/native.wav" "$work/again.wav"

# German voice 49.1: the engine has no German, so the fallback voice (espeak-ng's voice
# for the locale's language) speaks the same text.
german="Guten Tag, the engine has no German."
espeak-ng -v en-gb -w "$work/espeak.wav" "$german"
"$speak" --voice 49.1 -o "$work/fallback.wav" "$german" 2>"$work/speak.err" ||
  { cat "$work/speak.err" >&2; exit 1; }
python3 "$here/compare_wav.py" fallback "$work/espeak.wav" "$work/fallback.wav"
grep -q 'Synthesis failed: Tessera language 49 is unavailable' "$XDG_CACHE_HOME/tessera-provider.log"
grep -q 'Selected fallback voice produced audio' "$XDG_CACHE_HOME/tessera-provider.log"
echo "the unknown language was spoken by the fallback voice"
