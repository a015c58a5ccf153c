#!/bin/sh
# Prints the libFuzzer harnesses, one a line, as fuzz/CMakeLists.txt declares
# them (one varnel_add_fuzzer line each): the one list that the fuzz scripts
# build and run, so a new harness is fuzzed without a change to them.
#
# Usage: tools/fuzz-harnesses.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sed -n 's/^varnel_add_fuzzer(\([A-Za-z0-9_]*\)[ )].*/\1/p' "$root/fuzz/CMakeLists.txt"
