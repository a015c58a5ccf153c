#!/usr/bin/env bash
# Builds varnel.dll and varnel.exe for 64-bit Windows on this Debian machine:
# the cross-built libraries first (once; later runs find them in the cache),
# then the windows preset. With --test, also runs the tests under Wine.
#
# Usage: tools/build-windows.sh [--test]      (jobs: VARNEL_JOBS, default 6)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VARNEL_JOBS:-6}

VARNEL_JOBS=$jobs tools/build-openssl-mingw.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
echo "== build/windows/com/varnel.dll and build/windows/cli/varnel.exe"
if [ "${1:-}" = "--test" ]; then
    ctest --preset windows -j "$jobs"
fi
