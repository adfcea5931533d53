#!/usr/bin/env bash
# What the native engine speaks for the provider's request for UK voice 1 at the SSML
# defaults: speed 355, base pitch 98, the voice's position among its language's voices, the
# text padded with a space at each end and the end-of-text index mark on the last space.
#   native_reference.sh QENPROBE ENGINE_FOLDER TEXT OUT.wav
set -euo pipefail
probe=$1 folder=$2 text=$3 out=$4
index=$("$probe" "$folder/qen.so" --languages | awk '$1 == 44 { print NR - 1 }')
position=$("$probe" "$folder/qen.so" --voices | awk -F'\t' '
  { split($1, v, "."); if (v[1] == 44) { if (v[2] == 1) print n; n++ } }')
"$probe" "$folder/qen.so" -o "$out" -- \
  "\\p0=355\\\\p12=$index\\\\p7=$position\\\\p1=98\\ $text\\p14=-2147483648\\ "
