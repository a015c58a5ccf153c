#!/usr/bin/env bash
# Refreshes the kept seed corpora, fuzz/corpus/<harness>/: rebuilds the fuzz
# preset and, for each harness, merges (libFuzzer -merge=1) its current
# corpus, the fixtures and examples, the private blobs and XML texts that
# fuzz_seeds makes of the fixture keys, and any folders given (new inputs
# from a campaign, say) into a fresh folder that replaces the old one. Only inputs
# that add coverage stay; inputs over 64 KiB are skipped.
#
# Usage: tools/fuzz-corpus.sh [folder of new inputs...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
harnesses=$("$root/tools/fuzz-harnesses.sh")
# Key files are a few KiB; larger seeds only slow every run down.
max_seed=65536

cmake --preset fuzz -S "$root" -B "$build" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j"${VARNEL_FUZZ_JOBS:-$(nproc)}" --target $harnesses fuzz_seeds

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The seeds no fixture file is: private blobs and XML texts of the fixture keys.
"$build/fuzz/fuzz_seeds" "$work/made"

# The candidate seeds, each at most max_seed bytes, in one flat folder.
mkdir -p "$work/seeds"
find "$root/tests/fixtures" "$root/examples" "$work/made" "$@" -type f -size -$((max_seed + 1))c -print0 |
    while IFS= read -r -d '' f; do
        cp "$f" "$work/seeds/$(sha1sum "$f" | cut -c1-40)"
    done

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for h in $harnesses; do
    kept=$root/fuzz/corpus/$h
    mkdir -p "$kept" "$work/$h"
    # An input that crashes is left out of the merge; its copy goes to the
    # scratch folder, not into the repository.
    "$build/fuzz/$h" -merge=1 -max_len=$max_seed -timeout=10 -dict="$root/fuzz/keys.dict" \
        -artifact_prefix="$work/" \
        "$work/$h" "$kept" "$work/seeds" >"$work/$h.log" 2>&1 || {
        echo "== $h: merge failed"
        tail -n 40 "$work/$h.log"
        exit 1
    }
    for crash in "$work"/crash-*; do
        [ -e "$crash" ] || continue
        mkdir -p "$build/fuzz-artifacts"
        cp "$crash" "$build/fuzz-artifacts/$h-${crash##*/}"
        echo "== $h: a seed crashes: $build/fuzz-artifacts/$h-${crash##*/}"
        rm -f "$crash"
    done
    rm -rf "$kept"
    mkdir -p "$kept"
    cp "$work/$h"/* "$kept/" 2>/dev/null || true
    echo "== $h: $(find "$kept" -type f | wc -l) inputs, $(du -sk "$kept" | cut -f1) KiB"
done
