#!/usr/bin/env bash
# Runs every test: the default build (with the COM server under Wine when
# wineg++ is present), the sanitizer build (ASan + UBSan), and a short,
# fixed run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

for preset in default asan; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset tests"
    ctest --preset "$preset" -j "$jobs"
done

# The default build's program under valgrind's memcheck.
if command -v valgrind >/dev/null; then
    echo "== memcheck"
    tools/memcheck.sh
fi

# The optimised build has warnings of its own; it must build cleanly too.
echo "== release build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

# Windows: varnel.dll and varnel.exe cross-built with MinGW-w64 and tested
# under Wine (the unit tests through CTest, the COM suites, the program end
# to end). VARNEL_SKIP_WINDOWS=1 leaves it out of a local run; CI runs it.
if [ "${VARNEL_SKIP_WINDOWS:-0}" != 1 ]; then
    echo "== windows build and tests under Wine"
    VARNEL_JOBS=$jobs tools/build-windows.sh --test
fi

if [ -x tools/run-fuzzers.sh ]; then
    echo "== fuzzers"
    tools/run-fuzzers.sh
fi
echo "== all tests passed"
