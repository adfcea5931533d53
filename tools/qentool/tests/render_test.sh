#!/usr/bin/env bash
# qentool render from the command line: a steady vowel becomes a WAV that sox reads with
# the requested format and length, both structures sound and differ, and bad tables or
# arguments fail with a message naming the problem and write nothing.
#   render_test.sh QENTOOL
set -euo pipefail
qentool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cat >"$dir/vowel.tsv" <<'TSV'
# ms  F0  low F1  F2   F3    amplitudes (8)           voicing pulse
400   100 250 730 1090 2440  0 40 38 36 20 10 0 0     100     0
100   100 250 730 1090 2440  0 0 0 0 0 0 0 0          100
TSV

for rate in 8000 11025 16000 22050; do
  for structure in "" --cascade; do
    out=$dir/v$rate$structure.wav
    "$qentool" render "$dir/vowel.tsv" --rate $rate $structure -o "$out" || fail "render $rate $structure"
    [[ $(sox --i -r "$out") == "$rate" ]] || fail "rate of $out"
    [[ $(sox --i -c "$out") == 1 && $(sox --i -b "$out") == 16 ]] || fail "format of $out"
    samples=$(sox --i -s "$out")
    # 500 ms, rounded up to whole pitch periods and the last overlap.
    (( samples >= rate / 2 && samples <= rate / 2 + rate / 50 )) || fail "$samples samples at $rate"
    # The vowel sounds: its first 400 ms are far above silence, its last 100 ms silent.
    loud=$(sox "$out" -n trim 0 0.35 stats 2>&1 | awk '/^RMS lev dB/ {print $4}')
    quiet=$(sox "$out" -n trim 0.42 stats 2>&1 | awk '/^Max level/ {print $3}')
    awk -v l="$loud" 'BEGIN { exit !(l > -30 && l < -3) }' || fail "level $loud dB at $rate$structure"
    awk -v q="$quiet" 'BEGIN { exit !(q < 0.01) }' || fail "tail $quiet at $rate$structure"
  done
  cmp -s "$dir/v$rate.wav" "$dir/v$rate--cascade.wav" && fail "cascade and parallel are equal at $rate"
done

# A malformed row names its line and leaves no output behind.
printf '100 100 250 730 1090 2440 0 40 38 36 20 10 0 0 100\n100 100 250 730 x 2440 0 40 38 36 20 10 0 0 100\n' >"$dir/bad.tsv"
if "$qentool" render "$dir/bad.tsv" --rate 11025 -o "$dir/bad.wav" 2>"$dir/err"; then fail "bad table accepted"; fi
grep -q "line 2" "$dir/err" || fail "no line number: $(cat "$dir/err")"
[[ ! -e $dir/bad.wav ]] || fail "output written for a bad table"

printf '100 100 250 730 1090 2440 0 64 38 36 20 10 0 0 100\n' >"$dir/loud.tsv"
if "$qentool" render "$dir/loud.tsv" --rate 11025 -o "$dir/loud.wav" 2>"$dir/err"; then fail "amplitude 64 accepted"; fi
grep -q "0..63" "$dir/err" || fail "no amplitude range: $(cat "$dir/err")"

status=0
"$qentool" render "$dir/vowel.tsv" --rate 44100 -o "$dir/x.wav" 2>/dev/null || status=$?
[[ $status == 2 ]] || fail "unsupported rate gave status $status"
status=0
"$qentool" render "$dir/missing.tsv" --rate 11025 -o "$dir/x.wav" 2>/dev/null || status=$?
[[ $status == 1 ]] || fail "missing table gave status $status"
echo "render_test: all passed"
