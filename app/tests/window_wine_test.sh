#!/usr/bin/env bash
# The window's speech tester through the provider's embedded runtime: the native build's
# window tests press the Test Voice button twice with this build's x86_64 qen.dll and
# synhost64.exe under wine64; the engine speaks both utterances through one runtime.
#   window_wine_test.sh NATIVE_BUILD WINDOWS_BUILD WORK_FOLDER
# Exits 77 (skipped) without the native build, or when wine64 cannot run Windows programs.
set -euo pipefail
native=$1 windows=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
tests=$native/app/tests/app_update_tests
if [[ ! -x $tests || ! -f $native/engine-folder/qen.so ]]; then
  echo "skipped: the native build ($native) has no window tests and engine folder" >&2
  exit 77
fi
rm -rf "$work"
# The provider log goes into an existing caches folder only.
mkdir -p "$work/caches"
export TESSERA_LAUNCH=wine64 TESSERA_WIN64_BUILD=$windows WINEPREFIX=$work/wineprefix
export XDG_CACHE_HOME=$work/caches LANG=en_GB.UTF-8
status=0
"$here/../../scripts/wine-run" "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  echo "skipped: wine64 cannot run Windows programs here" >&2
  exit 77
fi
exec "$tests" --gtest_also_run_disabled_tests \
  --gtest_filter='WindowOverWine64.*'
