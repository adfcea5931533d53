#!/usr/bin/env bash
# The speech host without the Windows build: the provider's runtime cannot run, which is
# said once, and the fallback voice answers: the WAV holds espeak-ng's own samples for the
# text. Without -o the speech is played through the audio output library (SDL's dummy
# driver here), and where there is no audio device nothing is spoken and the run succeeds.
#   speak_native_test.sh TESSERA_SPEAK COMPARE_WAV
set -euo pipefail
speak=$1 compare=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TESSERA_WIN32_BUILD=$work/no-windows-build XDG_CACHE_HOME=$work/caches
export XDG_CONFIG_HOME=$work/config TMPDIR=$work LANG=en_GB.UTF-8

text="The speech host speaks."
espeak-ng -v en-gb -w "$work/espeak.wav" "$text"
"$speak" -o "$work/spoken.wav" "$text" 2>"$work/err"
grep -q "no-windows-build has no qen.dll.*the fallback voice speaks" "$work/err"
python3 "$compare" fallback "$work/espeak.wav" "$work/spoken.wav"

SDL_AUDIODRIVER=dummy "$speak" "$text" 2>"$work/err"
if grep -q "not played" "$work/err"; then cat "$work/err" >&2; exit 1; fi
SDL_AUDIODRIVER=no-such-driver "$speak" "$text" 2>"$work/err"
grep -q "no audio device to play on.*not played" "$work/err"
echo "spoken to a file, played, and skipped without a device"
