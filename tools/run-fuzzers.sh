#!/bin/sh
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

# Checks the harness $1, whose run is the job $2.
failed=""
check_one() {
    if wait "$2"; then
        echo "== $1: clean"
        grep -E '^stat::(number_of_executed_units|peak_rss_mb)|^Done' "$work/$1.log" || true
    else
        echo "== $1: FAILED"
        tail -n 60 "$work/$1.log"
        mkdir -p "$build/fuzz-artifacts"
        cp "$work/$1"/crash-* "$work/$1"/leak-* "$work/$1"/timeout-* "$work/$1"/oom-* \
            "$build/fuzz-artifacts/" 2>/dev/null || true
        failed="$failed $1"
    fi
}

# The harnesses run side by side, VARNEL_FUZZ_JOBS (or one per core) at a
# time; each batch is checked when all of it has ended. Each run is fixed by
# its count of inputs and its seed, so the batches change only the wall time.
jobs=${VARNEL_FUZZ_JOBS:-$(nproc)}
batch=""
for h in $harnesses; do
    run_one "$h" &
    batch="$batch $h:$!"
    set -- $batch
    if [ $# -ge "$jobs" ]; then
        for job in $batch; do check_one "${job%%:*}" "${job##*:}"; done
        batch=""
    fi
done
for job in $batch; do check_one "${job%%:*}" "${job##*:}"; done

if [ -n "$failed" ]; then
    echo "fuzzing failed:$failed (artifacts in $build/fuzz-artifacts)"
    exit 1
fi
echo "all harnesses ran clean"
