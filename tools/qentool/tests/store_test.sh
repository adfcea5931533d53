#!/usr/bin/env bash
# qentool settings and qentool catalogue print the build's engine folder's own settings
# file and voice catalogues; a damaged catalogue is refused with its reason.
#   store_test.sh QENTOOL ENGINE_FOLDER
set -euo pipefail
qentool=$1
engine=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "store_test: $*" >&2; exit 1; }
expect() {  # expect OUTPUT_FILE TEXT
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "missing: $2"; }
}

"$qentool" settings "$engine/Settings/KesTTS.ini" > "$work/settings.txt"
expect "$work/settings.txt" "SampleRate    22050 Hz"
expect "$work/settings.txt" "OutputType    0 (wave-out)"
expect "$work/settings.txt" "valid: yes"

"$qentool" catalogue "$engine/Settings/InstalledVoices.vcn" > "$work/installed.txt"
expect "$work/installed.txt" "8 voices, next user voice number 32768"
expect "$work/installed.txt" "44.2  Clive"
expect "$work/installed.txt" "00044\\"
"$qentool" catalogue "$engine/Settings/UserVoices.vcn" > "$work/user.txt"
expect "$work/user.txt" "8 voices"
expect "$work/user.txt" "1.2  Curtis"

# The engine folder's settings as the engine loads them.
"$qentool" settings --engine "$engine" > "$work/engine.txt"
expect "$work/engine.txt" "store: portable"

head -c 100 "$engine/Settings/UserVoices.vcn" > "$work/cut.vcn"
if "$qentool" catalogue "$work/cut.vcn" > /dev/null 2> "$work/error.txt"; then
  fail "a cut catalogue was accepted"
fi
expect "$work/error.txt" "not a catalogue the engine reads"
echo "store_test: ok"
