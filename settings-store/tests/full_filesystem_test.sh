#!/usr/bin/env bash
# Runs the full-file-system settings test on a 64 KiB tmpfs mounted in a mount namespace
# of its own (a user namespace where the machine allows one, so no privileges are needed).
# Exits 77 (skipped), saying why, where no such file system can be made.
#   full_filesystem_test.sh SETTINGS_STORE_TESTS
set -uo pipefail
tests=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for flags in -rm -m; do
  if unshare "$flags" sh -c 'mount -t tmpfs -o size=64k tmpfs "$0"' "$dir" 2>/dev/null; then
    exec unshare "$flags" sh -c 'mount -t tmpfs -o size=64k tmpfs "$0" &&
      QEN_FULL_FS="$0" exec "$1" --gtest_filter=FullFileSystem.*' "$dir" "$tests"
  fi
done
echo "skipped: no small file system can be mounted here (no user or mount namespaces)" >&2
exit 77
