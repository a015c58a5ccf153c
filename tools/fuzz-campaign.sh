#!/usr/bin/env bash
# A long fuzzing campaign over every harness: each in turn runs in libFuzzer's
# fork mode (VARNEL_FUZZ_JOBS jobs, all cores by default), from a scratch
# copy of its kept corpus with the formats' dictionary, for an equal share of
# the time limit, or, with VARNEL_FUZZ_TARGET, until it has run that many
# executions (rounds sized from the rate measured so far, within the time
# limit for the whole campaign). Crashes, timeouts and out-of-memory inputs
# are collected, not fatal. Writes a Markdown table of executions, exec/s,
# coverage and findings per harness.
#
# Usage: [VARNEL_FUZZ_JOBS=n] [VARNEL_FUZZ_TARGET=executions] [VARNEL_FUZZ_ONLY="h1 h2"]
#        tools/fuzz-campaign.sh [time limit in seconds, default 3600]
#                               [report file, default build/fuzz-campaign/report.md]
# VARNEL_FUZZ_JOBS: the fork mode's parallel jobs, default nproc.
# VARNEL_FUZZ_TARGET: executions per harness; the campaign stops a harness
#   there, and gives the rest of the time limit to the harnesses after it.
# VARNEL_FUZZ_ONLY: the harnesses to run, default all.
# The corpora grown and the findings stay beside the report, in
# corpus/<harness>/ and findings/<harness>/; tools/fuzz-corpus.sh
# <folder>/corpus/<harness> keeps what they add.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
limit=${1:-3600}
report=${2:-$root/build/fuzz-campaign/report.md}
build=$root/build/fuzz
mapfile -t harnesses < <("$root/tools/fuzz-harnesses.sh")
if [ -n "${VARNEL_FUZZ_ONLY:-}" ]; then
    read -r -a harnesses <<<"$VARNEL_FUZZ_ONLY"
fi
target=${VARNEL_FUZZ_TARGET:-0}
case $target in
    '' | *[!0-9]*)
        echo "fuzz-campaign: VARNEL_FUZZ_TARGET is a number of executions" >&2
        exit 2
        ;;
esac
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
    if [ "$target" -gt 0 ]; then
        echo "$target executions per harness within $limit s, fork mode with $jobs jobs, commit $(git -C "$root" rev-parse --short HEAD)."
    else
        echo "$share s per harness, fork mode with $jobs jobs, commit $(git -C "$root" rev-parse --short HEAD)."
    fi
    echo
    echo "| harness | executions | exec/s | cov | ft | corpus | crashes | timeouts | ooms |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
} >"$report.tmp"

# One run of harness $1 for $2 seconds over its corpus; appends its log to
# $log and prints the executions, coverage, features and corpus size of its
# last status line:
#   #N: cov: C ft: F corp: K exec/s E oom/timeout/crash: a/b/c time: Ts job: J ...
fuzz_round() {
    local round_log=$log.round
    (cd "$findings" && "$build/fuzz/$1" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 \
        -ignore_ooms=1 -max_total_time="$2" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
        -dict="$root/fuzz/keys.dict" -print_final_stats=1 -artifact_prefix="$findings/" \
        "$corpus") >"$round_log" 2>&1 || echo "   $1 ended with status $? (see $log)" >&2
    cat "$round_log" >>"$log"
    grep -E '^#[0-9]+: cov: ' "$round_log" | tail -n 1 |
        sed -nE 's/^#([0-9]+): cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/\1 \2 \3 \4/p'
    rm -f "$round_log"
}

deadline=$(($(date +%s) + limit))
for h in "${harnesses[@]}"; do
    corpus=$out/corpus/$h
    findings=$out/findings/$h
    log=$out/$h.log
    rm -rf "$corpus" "$findings" "$log"
    mkdir -p "$corpus" "$findings"
    cp "$root/fuzz/corpus/$h"/* "$corpus/" 2>/dev/null || true
    execs=0 seconds=0 cov='' ft='' corp=''
    while :; do
        left=$((deadline - $(date +%s)))
        if [ "$target" -eq 0 ]; then
            round=$share
        elif [ "$seconds" -eq 0 ]; then
            round=60  # a first round measures the rate
        else
            # Enough for the executions still wanted at the rate so far, and a tenth more.
            round=$(((target - execs) * seconds * 11 / (execs * 10) + 1))
        fi
        [ "$target" -eq 0 ] || [ "$round" -le "$left" ] || round=$left
        [ "$round" -ge 1 ] || break
        echo "== $h: $round s (executions so far: $execs)"
        started=$(date +%s)
        read -r n cov ft corp < <(fuzz_round "$h" "$round"; echo) || true
        seconds=$((seconds + $(date +%s) - started))
        execs=$((execs + ${n:-0}))
        [ "$target" -gt 0 ] && [ "$execs" -lt "$target" ] && [ "${n:-0}" -gt 0 ] || break
    done
    count() { find "$findings" -maxdepth 1 -name "$1-*" | wc -l; }
    rate=$([ "$seconds" -gt 0 ] && echo $((execs / seconds)) || echo "?")
    echo "| $h | $execs | $rate | ${cov:-?} | ${ft:-?} | ${corp:-?} |" \
        "$(count crash) | $(count timeout) | $(count oom) |" >>"$report.tmp"
done
mv "$report.tmp" "$report"
cat "$report"
