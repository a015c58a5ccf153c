#!/usr/bin/env bash
# A long fuzzing campaign over every harness: each in turn runs in libFuzzer's
# fork mode (VARNEL_FUZZ_JOBS jobs, all cores by default), from a scratch
# copy of its kept corpus with the formats' dictionary, for an equal share of
# the time limit. Crashes,
# timeouts and out-of-memory inputs are collected, not fatal. Writes a
# Markdown table of executions, exec/s, coverage and findings per harness.
#
# Usage: [VARNEL_FUZZ_JOBS=n] tools/fuzz-campaign.sh [time limit in seconds, default 3600]
#                               [report file, default build/fuzz-campaign/report.md]
# VARNEL_FUZZ_JOBS: the fork mode's parallel jobs, default nproc.
# The corpora grown and the findings stay beside the report, in
# corpus/<harness>/ and findings/<harness>/; tools/fuzz-corpus.sh
# <folder>/corpus/<harness> keeps what they add.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
limit=${1:-3600}
report=${2:-$root/build/fuzz-campaign/report.md}
build=$root/build/fuzz
mapfile -t harnesses < <("$root/tools/fuzz-harnesses.sh")
# Parallel jobs of the fork mode: VARNEL_FUZZ_JOBS, or all cores. On a
# machine shared with other work, give fewer.
jobs=${VARNEL_FUZZ_JOBS:-$(nproc)}
case $jobs in
    '' | 0 | *[!0-9]*)
        echo "fuzz-campaign: VARNEL_FUZZ_JOBS is a positive number of jobs" >&2
        exit 2
        ;;
esac

case $limit in
    '' | *[!0-9]*)
        echo "fuzz-campaign: the time limit is a number of seconds" >&2
        exit 2
        ;;
esac
share=$((limit / ${#harnesses[@]}))
[ "$share" -ge 1 ] || share=1

cmake --preset fuzz -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$jobs" --target "${harnesses[@]}"

out=$(dirname "$report")
mkdir -p "$out"
out=$(cd "$out" && pwd)

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

{
    echo "# Fuzzing campaign, $(date -u '+%Y-%m-%d %H:%M UTC')"
    echo
    echo "$share s per harness, fork mode with $jobs jobs, commit $(git -C "$root" rev-parse --short HEAD)."
    echo
    echo "| harness | executions | exec/s | cov | ft | corpus | crashes | timeouts | ooms |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
} >"$report.tmp"

for h in "${harnesses[@]}"; do
    corpus=$out/corpus/$h
    findings=$out/findings/$h
    log=$out/$h.log
    rm -rf "$corpus" "$findings"
    mkdir -p "$corpus" "$findings"
    cp "$root/fuzz/corpus/$h"/* "$corpus/" 2>/dev/null || true
    echo "== $h: $share s"
    # The fork-mode parent ends with status 0 unless it fails itself; the
    # findings are counted below.
    (cd "$findings" && "$build/fuzz/$h" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
        -ignore_ooms=1 -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -dict="$root/fuzz/keys.dict" -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus") >"$log" 2>&1 || echo "   $h ended with status $? (see $log)"
    # The last status line of the parent:
    #   #N: cov: C ft: F corp: K exec/s E oom/timeout/crash: a/b/c time: Ts job: J ...
    # Its exec/s is the last interval's; the table gives the whole run's.
    last=$(grep -E '^#[0-9]+: cov: ' "$log" | tail -n 1 || true)
    field() { sed -nE "s|.* $1: ([0-9]+).*|\1|p" <<<"$last"; }
    execs=$(sed -nE 's/^#([0-9]+):.*/\1/p' <<<"$last")
    count() { find "$findings" -maxdepth 1 -name "$1-*" | wc -l; }
    seconds=$(field time)
    rate=$([ -n "$execs" ] && [ "${seconds:-0}" -gt 0 ] && echo $((execs / seconds)) || echo "?")
    echo "| $h | ${execs:-?} | $rate | $(field cov) | $(field ft) | $(field corp) |" \
        "$(count crash) | $(count timeout) | $(count oom) |" >>"$report.tmp"
done
mv "$report.tmp" "$report"
cat "$report"
