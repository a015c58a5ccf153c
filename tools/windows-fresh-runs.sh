#!/usr/bin/env bash
# Runs the Windows tests (ctest --preset windows) N times in a row, each
# time in a brand-new Wine prefix, as a first run on a fresh machine meets
# them, and counts the runs that were not all green. The log of each failed
# run is kept in the work folder it names.
#
# Usage: tools/windows-fresh-runs.sh [N]     (default 20; jobs: VARNEL_JOBS, default 4)
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
jobs=${VARNEL_JOBS:-4}
[ -d build/windows ] || { echo "build/windows is missing: run tools/build-windows.sh first" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-fresh-runs.XXXXXX")
failed=0
for i in $(seq 1 "$runs"); do
    prefix="$work/prefix-$i"
    start=$(date +%s)
    if VARNEL_WINEPREFIX="$prefix" ctest --preset windows -j "$jobs" > "$work/run-$i.log" 2>&1; then
        echo "run $i: green ($(($(date +%s) - start)) s)"
        rm -f "$work/run-$i.log"
    else
        failed=$((failed + 1))
        echo "run $i: FAILED ($(($(date +%s) - start)) s), log $work/run-$i.log"
        grep -E '\*\*\*Failed|Not Run|Timeout' "$work/run-$i.log" | sed 's/^/    /'
    fi
    WINEPREFIX="$prefix" wineserver -k > /dev/null 2>&1
    rm -rf "$prefix" "$prefix.lock"
done
echo "$((runs - failed)) of $runs runs green"
[ "$failed" -eq 0 ] || { echo "logs in $work"; exit 1; }
rm -rf "$work"
