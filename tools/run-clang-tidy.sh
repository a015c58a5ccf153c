#!/usr/bin/env bash
# Runs clang-tidy 14 (.clang-tidy at the top, com/.clang-tidy for the COM
# server) over the project's own sources: the library's layers, the varnel
# command and the COM server. The tests, benchmarks and fuzzers are not
# checked. Fails on any finding.
#
# It reads the default preset's compile database, and the server's, which
# com/CMakeLists.txt writes (wineg++ has none): run after
#   cmake --preset default && cmake --build --preset default --target varnel_com_headers
# (or a whole build), so that the headers generated from varnel.idl exist.
# It writes nothing into the build, so the rest of the build may run beside it.
#
# Usage: tools/run-clang-tidy.sh [jobs, default: the number of processors]
#                                [regular expression of the files, default: all]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/default
jobs=${1:-$(nproc)}

tidy=$(command -v run-clang-tidy-14 || true)
if [ -z "$tidy" ]; then
    echo "run-clang-tidy-14 not found (Debian package clang-tidy-14)" >&2
    exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "no $build/compile_commands.json: configure and build the default preset first" >&2
    exit 1
fi

# One run: the findings only, not a line per file and its count of
# diagnostics in system headers.
run() {
    "$tidy" -j "$jobs" -quiet "$@" 2>&1 | sed 's/\x1b\[[0-9;]*m//g' |
        { grep -v -E '^(clang-tidy-14 |[0-9]+ warnings? generated\.$)' || true; }
}

# The library's layers and the command, from the source tree only: every
# layer that cmake/layers.cmake declares has a folder in the build's layers/,
# so a new layer is checked without a change here. (The COM server's sources
# are not in this database; its own is read below.)
layers=$(cd "$build/layers" && ls -d -- */ | tr -d / | paste -s -d '|')
sources="^$root/($layers)/.*\\.cpp\$"
[ $# -ge 2 ] && sources=$2
status=0
run -p "$build" "$sources" || status=1
if [ -f "$build/com/tidy/compile_commands.json" ]; then
    run -p "$build/com/tidy" || status=1
else
    echo "no COM compile database (wineg++ missing?): the COM server was not checked"
fi
if [ "$status" -ne 0 ]; then
    echo "clang-tidy: findings above" >&2
    exit 1
fi
echo "clang-tidy: clean"
