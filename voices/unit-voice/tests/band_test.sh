#!/usr/bin/env bash
# The unit voice Kal through the engine library, measured by sox: in a sentence of vowels
# and voiced consonants, the band from 5.5 to 7.5 kHz stays 38 dB or more below the band
# up to 2 kHz at 22050 Hz, as at 16000 Hz, the rate its units are stored at (and as the
# rule voices keep it). Taken up to 22050 Hz by the 25-tap converter the 16 kHz units
# left mirror images of the low band around 6 kHz, only 23 dB down: a metallic hiss.
#   band_test.sh QENPROBE ENGINE_FOLDER
set -euo pipefail
probe=$1 build=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# RMS level in dB of a band (sox's band-pass, then its statistics).
band() { sox "$1" -n sinc "$2" stats 2>&1 | awk '/RMS lev dB/ { print $4 }'; }

text="You are all alone, mama, in a lonely room of mine."
for rate in 16000 22050; do
  wav=$dir/kal-$rate.wav
  "$probe" "$build/qen.so" --voice 1.1 --rate "$rate" -o "$wav" "$text"
  [[ $(soxi -r "$wav") == "$rate" ]] || fail "asked for $rate Hz, got $(soxi -r "$wav") Hz"
  low=$(band "$wav" -2000)
  high=$(band "$wav" 5500-7500)
  relative=$(python3 -c "print(round($high - ($low), 1))")
  echo "$rate Hz: 5.5-7.5 kHz at $relative dB relative to 0-2 kHz"
  python3 -c "import sys; sys.exit(0 if $relative <= -38 else 1)" ||
    fail "$rate Hz: the 5.5-7.5 kHz band is at $relative dB relative to 0-2 kHz (at most -38)"
done
echo ok
