#!/usr/bin/env bash
# check_exports.sh OBJDUMP LIBRARY NAME[@ORDINAL]...
# Fails unless the library's export table holds every name (at the ordinal, when given).
set -euo pipefail
objdump=$1 library=$2; shift 2
dump=$("$objdump" -p "$library")
table=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump")
base=$(sed -n 's/^Ordinal Base\s*\([0-9]*\).*/\1/p' <<<"$dump")
status=0
for want in "$@"; do
  name=${want%@*}
  if [[ $want == *@* ]]; then
    ordinal=${want#*@}
    if ! grep -Eq "^\s*\[\s*$((ordinal - base))\]\s+${name}\$" <<<"$table"; then
      echo "$library: $name is not export ordinal $ordinal" >&2; status=1
    fi
  elif ! grep -Eq "\s${name}\$" <<<"$table"; then
    echo "$library: $name is not exported" >&2; status=1
  fi
done
exit $status
