#!/bin/sh
# Builds the fuzz preset (clang 14, ASan + UBSan + libFuzzer) and runs every
# harness for a fixed number of inputs, starting from its kept corpus
# (fuzz/corpus/<harness>, refreshed by tools/fuzz-corpus.sh) with the
# formats' dictionary, fuzz/keys.dict. The corpus is copied to a scratch
# folder first, so the run writes nothing into the repository.
# Fails on any crash, leak, sanitizer report or timeout.
#
# Usage: tools/run-fuzzers.sh [runs per harness, default 20000] [build dir]
set -eu

runs=${1:-20000}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$root/build/fuzz}
harnesses="fuzz_ssh1 fuzz_putty fuzz_vandyke fuzz_sshcom fuzz_load fuzz_pem_fast fuzz_public fuzz_openssh fuzz_put_private_key fuzz_xml fuzz_public_key_load fuzz_sshsig"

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

# The harnesses run side by side; each is checked when all have ended.
pids=""
for h in $harnesses; do
    run_one "$h" &
    pids="$pids $!"
done

failed=""
set -- $pids
for h in $harnesses; do
    if wait "$1"; then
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
    shift
done

if [ -n "$failed" ]; then
    echo "fuzzing failed:$failed (artifacts in $build/fuzz-artifacts)"
    exit 1
fi
echo "all harnesses ran clean"
