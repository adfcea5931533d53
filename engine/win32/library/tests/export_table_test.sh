#!/usr/bin/env bash
# The export table of qen.dll, as objdump reads it, holds exactly the names of qen.def:
# thirty, undecorated (no leading underscore, no @N); and the library imports no runtime
# library (libgcc, libstdc++ and winpthread are linked in).
#   export_table_test.sh OBJDUMP QEN.DLL QEN.DEF
set -euo pipefail
objdump=$1 dll=$2 def=$3

expected=$(sed -n 's/^[[:space:]]*\(TTS_[A-Za-z]*\)[[:space:]]*$/\1/p' "$def" | sort)
actual=$("$objdump" -p "$dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' |
  sort)

count=$(printf '%s\n' "$expected" | grep -c .)
if [[ $count -ne 30 ]]; then
  echo "qen.def lists $count exports, not 30" >&2
  exit 1
fi
if [[ "$expected" != "$actual" ]]; then
  echo "the export table of $dll differs from $def (< qen.def, > the library):" >&2
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
  exit 1
fi
runtime=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' |
  grep -iE '^(libgcc|libstdc\+\+|libwinpthread)' || true)
if [[ -n "$runtime" ]]; then
  echo "$dll imports runtime libraries that must be linked in: $runtime" >&2
  exit 1
fi
echo "$dll exports the $count names of qen.def, undecorated, and imports no runtime library"
