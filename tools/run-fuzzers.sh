#!/usr/bin/env bash
# Builds the fuzz preset (clang 14, ASan + UBSan + libFuzzer) and runs every
# harness for a fixed number of inputs, starting from its kept corpus
# (fuzz/corpus/<harness>, refreshed by tools/fuzz-corpus.sh) with the
# formats' dictionary, fuzz/keys.dict. The corpus is copied to a scratch
# folder first, so the run writes nothing into the repository.
# Fails on any crash, leak, sanitizer report or timeout.
#
# Usage: [VARNEL_FUZZ_JOBS=n] tools/run-fuzzers.sh [runs per harness, default 20000] [build dir]
set -eu

runs=${1:-20000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/fuzz}
harnesses=$("$root/tools/fuzz-harnesses.sh")

cmake --preset fuzz -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"${VARNEL_FUZZ_JOBS:-$(nproc)}" --target $harnesses

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# One harness: its log in $work/<name>.log, artifacts in $work/<name>/.
run_one() {
    h=$1
    mkdir -p "$work/$h" "$work/$h.corpus"
    cp "$root/fuzz/corpus/$h"/* "$work/$h.corpus/" 2>/dev/null || true
    # New inputs go to the scratch copy of the corpus.
    "$build/fuzz/$h" -runs="$runs" -seed=1 -timeout=10 -max_len=16384 \
        -dict="$root/fuzz/keys.dict" -print_final_stats=1 -artifact_prefix="$work/$h/" \
        "$work/$h.corpus" >"$work/$h.log" 2>&1
}

# Waits for a harness's run to end and reports it.
failed=""
declare -A harness_of
running=0
check_one() {
    local pid status=0 h
    wait -n -p pid || status=$?
    h=${harness_of[$pid]}
    running=$((running - 1))
    if [ "$status" -eq 0 ]; then
        echo "== $h: clean"
        grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done' "$work/$h.log" || true
    else
        echo "== $h: FAILED"
        tail -n 60 "$work/$h.log"
        mkdir -p "$build/fuzz-artifacts"
        cp "$work/$h"/crash-* "$work/$h"/leak-* "$work/$h"/timeout-* "$work/$h"/oom-* \
            "$build/fuzz-artifacts/" 2>/dev/null || true
        failed="$failed $h"
    fi
}

# The harnesses run side by side, VARNEL_FUZZ_JOBS (or one per core) at a
# time, the next one starting as soon as one ends. Each run is fixed by its
# count of inputs and its seed, so how many run at once changes only the
# wall time.
jobs=${VARNEL_FUZZ_JOBS:-$(nproc)}
for h in $harnesses; do
    [ "$running" -lt "$jobs" ] || check_one
    run_one "$h" &
    harness_of[$!]=$h
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do check_one; done

if [ -n "$failed" ]; then
    echo "fuzzing failed:$failed (artifacts in $build/fuzz-artifacts)"
    exit 1
fi
echo "all harnesses ran clean"
