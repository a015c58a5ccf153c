#!/usr/bin/env bash
# Runs every check: the format, the default build (with the COM server under
# Wine when wineg++ is present) and its tests, clang-tidy over the project's
# sources, the sanitizer build (ASan + UBSan) and its tests, the program
# under memcheck, the builds of users and packagers, and a short, fixed run
# of each fuzzer. The presets make warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== format"
tools/check-format.sh

for preset in default asan; do
    echo "== $preset build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset tests"
    ctest --preset "$preset" -j "$jobs"
    if [ "$preset" = default ]; then
        # Reads the default build's compile database and generated headers.
        echo "== clang-tidy"
        tools/run-clang-tidy.sh "$jobs"
    fi
done

# The default build's program under valgrind's memcheck.
if command -v valgrind >/dev/null; then
    echo "== memcheck"
    tools/memcheck.sh
fi

# A plain release build and a build with Debian's packaging flags, without
# the presets: they must build without a warning. (The release build with
# its -O3 warnings is among them.)
echo "== user builds"
tools/user-builds.sh "$jobs"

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
