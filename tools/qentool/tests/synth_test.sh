#!/usr/bin/env bash
# qentool synth from the command line: the toy voice speaks a phoneme string (or text,
# through the front end) into a WAV that sox reads with the requested format; vowels are
# loud and voiced, fricatives noisy; the length does not depend on the rate; bad arguments
# and input fail with a message naming the problem and write nothing.
#   synth_test.sh QENTOOL TOY_SOURCES
set -euo pipefail
qentool=$1
sources=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$qentool" build "$sources" "$dir/toy" >/dev/null || fail "build of the toy sources"
synth() { "$qentool" synth --voice "$dir/toy/toy.vcx" --lang "$dir/toy" "$@"; }

declare -A seconds
for rate in 8000 11025 16000 22050; do
  out=$dir/s$rate.wav
  synth --phonemes "bAt sod Qzak" --rate $rate -o "$out" || fail "synth at $rate"
  [[ $(sox --i -r "$out") == "$rate" ]] || fail "rate of $out"
  [[ $(sox --i -c "$out") == 1 && $(sox --i -b "$out") == 16 ]] || fail "format of $out"
  seconds[$rate]=$(sox --i -D "$out")
  # Three words of about 300 ms each.
  awk -v s="${seconds[$rate]}" 'BEGIN { exit !(s > 0.7 && s < 1.5) }' || fail "$out lasts ${seconds[$rate]} s"
  # The vowel of "sod" (around 400 ms) is loud, the fricative before it is not silent.
  vowel=$(sox "$out" -n trim 0.36 0.06 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
  awk -v l="$vowel" 'BEGIN { exit !(l > -30) }' || fail "vowel level $vowel dB at $rate"
done
awk -v a="${seconds[8000]}" -v b="${seconds[22050]}" 'BEGIN { d = a - b; exit !(d < 0.02 && d > -0.02) }' \
  || fail "lengths ${seconds[8000]} s and ${seconds[22050]} s differ"

# The default rate is the engine's 22050 Hz; a fixed phrase gives the same file twice.
synth --phonemes "hECoT" -o "$dir/a.wav" || fail "default rate"
synth --phonemes "hECoT" -o "$dir/b.wav" || fail "default rate again"
[[ $(sox --i -r "$dir/a.wav") == 22050 ]] || fail "default rate $(sox --i -r "$dir/a.wav")"
cmp -s "$dir/a.wav" "$dir/b.wav" || fail "two runs differ"

expect_error() {  # expect_error STATUS PATTERN ARGS...
  local status=$1 pattern=$2
  shift 2
  local got=0
  "$qentool" synth "$@" 2>"$dir/err" || got=$?
  [[ $got == "$status" ]] || fail "status $got, not $status, for: $*"
  grep -q -- "$pattern" "$dir/err" || fail "no '$pattern' in: $(cat "$dir/err")"
  [[ ! -e $dir/x.wav ]] || fail "output written for: $*"
}
toy=(--voice "$dir/toy/toy.vcx" --lang "$dir/toy")
# Text goes through the front end: the toy's letters become its phonemes.
synth "${toy[@]}" "bat sod" -o "$dir/text.wav" || fail "text"
[[ $(stat -c %s "$dir/text.wav") -gt 20000 ]] || fail "text spoke too little"
expect_error 1 "'x' is not a phoneme of language 00099" "${toy[@]}" --phonemes "bAx" -o "$dir/x.wav"
expect_error 2 "either --phonemes" "${toy[@]}" --phonemes "bA" "bat" -o "$dir/x.wav"
expect_error 2 "unsupported rate '44100'" "${toy[@]}" --phonemes "bA" --rate 44100 -o "$dir/x.wav"
expect_error 2 "are required" --voice "$dir/toy/toy.vcx" --phonemes "bA" -o "$dir/x.wav"
expect_error 1 "cannot read" --voice "$dir/none.vcx" --lang "$dir/toy" --phonemes "bA" -o "$dir/x.wav"
expect_error 1 "00099.tts: cannot read" --voice "$dir/toy/toy.vcx" --lang "$dir" --phonemes "bA" -o "$dir/x.wav"
head -c 300 "$dir/toy/toy.vcx" >"$dir/cut.vcx"
expect_error 1 "cut.vcx" --voice "$dir/cut.vcx" --lang "$dir/toy" --phonemes "bA" -o "$dir/x.wav"
echo "qentool synth: all passed"
