#!/usr/bin/env bash
# qentool say over an engine folder holding the toy language: the voice is found by its
# identifier through the scanned languages and the voice table, and speaks the same as
# qentool synth with that voice's file; identifiers of missing languages and malformed
# ones fail with a message and write nothing.
#   say_test.sh QENTOOL TOY_SOURCES
set -euo pipefail
qentool=$1
sources=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$qentool" build "$sources" "$dir/built" >/dev/null || fail "build of the toy sources"
mkdir -p "$dir/engine/Language/00099"
cp "$dir/built/00099.tts" "$dir/built/toy.vcx" "$dir/engine/Language/00099/"

"$qentool" say --engine "$dir/engine" --voice com.kvt.tesseramac.embedded.voice.99.0 \
  -o "$dir/say.wav" "bat. cat sat" || fail "say"
"$qentool" synth --voice "$dir/built/toy.vcx" --lang "$dir/built" -o "$dir/synth.wav" \
  "bat. cat sat" || fail "synth of the same text"
cmp -s "$dir/say.wav" "$dir/synth.wav" || fail "say and synth differ"
[[ $(stat -c %s "$dir/say.wav") -gt 20000 ]] || fail "say wrote too little"

# A variant past the language's voices speaks with its last voice.
"$qentool" say --engine "$dir/engine" --voice 99.3 --rate 8000 -o "$dir/last.wav" "bat" \
  || fail "variant past the last voice"

expect_error() {  # expect_error STATUS PATTERN ARGS...
  local status=$1 pattern=$2
  shift 2
  local got=0
  "$qentool" say "$@" 2>"$dir/err" || got=$?
  [[ $got == "$status" ]] || fail "status $got, not $status, for: $*"
  grep -q -- "$pattern" "$dir/err" || fail "no '$pattern' in: $(cat "$dir/err")"
}
expect_error 1 "language 44 is not installed" --engine "$dir/engine" -o "$dir/x.wav" "bat"
expect_error 2 "is not a voice identifier" --engine "$dir/engine" --voice nine -o "$dir/x.wav" bat
expect_error 1 "no language is installed" --engine "$dir/built" --voice 99.0 -o "$dir/x.wav" bat
[[ ! -e "$dir/x.wav" ]] || fail "a failed say wrote its output"
echo ok
