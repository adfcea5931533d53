#!/usr/bin/env bash
# qentool say over the build's engine folder, as ./tessera say runs it: the default voice
# and one voice of each language speak a sentence at every output rate, and sox, reading
# the files independently, must find 16-bit mono PCM at the rate asked for, a duration a
# speaker could take for nine words, and speech well above silence without clipping.
#   say_english_test.sh QENTOOL ENGINE_FOLDER
set -euo pipefail
qentool=$1
engine=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
text="The quick brown fox jumps over the lazy dog."

check() {  # check WAV RATE
  local wav=$1 rate=$2
  [[ $(soxi -r "$wav") == "$rate" ]] || fail "$wav: rate $(soxi -r "$wav"), not $rate"
  [[ $(soxi -c "$wav") == 1 ]] || fail "$wav: not mono"
  [[ $(soxi -b "$wav") == 16 ]] || fail "$wav: not 16-bit"
  [[ $(soxi -e "$wav") == "Signed Integer PCM" ]] || fail "$wav: not PCM"
  # Nine words at 110 to 300 words a minute, with the sentence's pauses: 1.8 to 5 s.
  local seconds
  seconds=$(soxi -D "$wav")
  awk -v s="$seconds" 'BEGIN { exit !(s >= 1.8 && s <= 5.0) }' \
    || fail "$wav: $seconds s long"
  # sox stat: RMS amplitude over the whole file (speech is about 0.05 to 0.2 of full
  # scale) and the peak, which must stay below full scale.
  sox "$wav" -n stat 2>"$dir/stat"
  local rms peak
  rms=$(awk '/RMS +amplitude/ { print $3 }' "$dir/stat")
  peak=$(awk '/Maximum amplitude/ { print $3 }' "$dir/stat")
  awk -v r="$rms" -v p="$peak" 'BEGIN { exit !(r > 0.01 && p < 0.999) }' \
    || fail "$wav: RMS $rms, peak $peak"
}

for rate in 8000 11025 16000 22050; do
  "$qentool" say --engine "$engine" --rate "$rate" -o "$dir/default-$rate.wav" "$text" \
    || fail "default voice at $rate Hz"
  check "$dir/default-$rate.wav" "$rate"
done
# Without --rate the default voice speaks at 22050 Hz.
"$qentool" say --engine "$engine" -o "$dir/plain.wav" "$text" || fail "default rate"
cmp -s "$dir/plain.wav" "$dir/default-22050.wav" || fail "the default rate is not 22050 Hz"
for voice in 44.0 44.3 1.0 1.1 1.2; do
  "$qentool" say --engine "$engine" --voice "$voice" --rate 16000 -o "$dir/$voice.wav" "$text" \
    || fail "voice $voice"
  check "$dir/$voice.wav" 16000
done
# qentool units: the US unit voice (1.1) lists every segment of the phrase, each with a
# unit of its own phoneme and its four costs (the closing pause is played by rule).
"$qentool" units --engine "$engine" --voice 1.1 "Seven." >"$dir/units.txt" || fail "qentool units"
grep -q '^phrase: 11 segments' "$dir/units.txt" || fail "qentool units: $(head -1 "$dir/units.txt")"
awk 'NR > 2 && NF == 11 && $2 == $5 { n++ } END { exit !(n == 10) }' "$dir/units.txt" \
  || fail "qentool units: not every segment has a unit of its phoneme"
echo ok
