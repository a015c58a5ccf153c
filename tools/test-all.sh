#!/usr/bin/env bash
# Runs every check: the format, the default build (with the COM server under
# Wine when wineg++ is present) and its tests, clang-tidy over the project's
# sources, the sanitizer build (ASan + UBSan) and its tests, the program
# under memcheck, the builds of users and packagers, the Windows build and
# its tests under Wine, and a short, fixed run of each fuzzer. The presets
# make warnings errors.
#
# The checks are steps, each with the steps it needs; steps that do not need
# one another run side by side, VARNEL_CI_STEPS of them at a time (default
# 2), each with VARNEL_JOBS jobs (default: the number of processors). Each
# step's output goes to build/ci-logs/<step>.log and is printed when the step
# ends; a failed step skips the steps that need it, the others still run. At
# the end, a table of each step's wall time and CPU time (user + system, its
# own processes and theirs).
#
# Usage: [VARNEL_JOBS=n] [VARNEL_CI_STEPS=n] [VARNEL_SKIP_WINDOWS=1] tools/test-all.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VARNEL_JOBS:-$(nproc)}
at_once=${VARNEL_CI_STEPS:-2}
logs=$PWD/build/ci-logs
rm -rf "$logs"
mkdir -p "$logs"

# Configures and builds a preset.
build_preset() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

# Configures the default preset and makes the headers that clang-tidy reads
# besides the sources; the build itself then runs beside clang-tidy (and
# configures nothing again, which would remake what clang-tidy reads).
configure_default() {
    cmake --preset default >/dev/null
    cmake --build --preset default --target varnel_com_headers
}

# ---- the steps ----
# step NAME NEEDS COMMAND...: NEEDS is a comma-separated list of steps, or
# "". Among the steps that can start, the first declared starts first, so
# the long chains are declared first.
names=()
needs=()
commands=()
step() {
    names+=("$1")
    needs+=("$2")
    shift 2
    commands+=("$(printf '%q ' "$@")")
}

step format "" tools/check-format.sh
step default-configure "" configure_default
# Reads the default build's compile database and generated headers.
step clang-tidy default-configure tools/run-clang-tidy.sh "$jobs"
step default-build default-configure cmake --build --preset default -j "$jobs"
# As users and packagers build, without the presets: neither may warn.
step user-release "" tools/user-builds.sh "$jobs" release
step asan-build "" build_preset asan
step asan-tests asan-build ctest --preset asan -j "$jobs"
# Windows: varnel.dll and varnel.exe cross-built with MinGW-w64 (and the
# libraries they link, once) and tested under Wine: the unit tests through
# CTest, the COM suites, the program end to end.
if [ "${VARNEL_SKIP_WINDOWS:-0}" != 1 ]; then
    step windows-build "" env VARNEL_JOBS="$jobs" tools/build-windows.sh
    step windows-tests windows-build ctest --preset windows -j "$jobs"
fi
step fuzzers "" env VARNEL_FUZZ_JOBS="$jobs" tools/run-fuzzers.sh
step user-debian "" tools/user-builds.sh "$jobs" debian
step default-tests default-build ctest --preset default -j "$jobs"
# The default build's program under valgrind's memcheck.
step memcheck default-build env VARNEL_MEMCHECK_JOBS="$jobs" tools/memcheck.sh

# ---- running them ----
declare -A state   # step name: running, ok, failed or skipped
declare -A step_of # process id: step name
running=0

start() {
    local i=$1 name=${names[$1]}
    state[$name]=running
    echo "== $name: started"
    (
        set +e
        TIMEFORMAT='%R %U %S'
        { time { (set -e; eval "${commands[i]}") >"$logs/$name.log" 2>&1 </dev/null; }; } 2>"$logs/$name.time"
    ) &
    step_of[$!]=$name
    running=$((running + 1))
}

# Waits for a step to end, then prints its log and its verdict.
finish() {
    local pid status=0 name wall user sys
    wait -n -p pid || status=$?
    name=${step_of[$pid]}
    running=$((running - 1))
    read -r wall user sys <"$logs/$name.time" || true
    echo "== $name: log"
    cat "$logs/$name.log"
    if [ "$status" -eq 0 ]; then
        state[$name]=ok
    else
        state[$name]=failed
    fi
    awk -v n="$name" -v s="${state[$name]}" -v w="${wall:-0}" -v u="${user:-0}" -v y="${sys:-0}" \
        'BEGIN { printf "== %s: %s (%.0f s, CPU %.0f s)\n", n, s, w, u + y }'
}

# What the step i waits for: prints "start", "wait" or the failed step.
readiness() {
    local need
    for need in ${needs[$1]//,/ }; do
        case ${state[$need]:-} in
            ok) ;;
            failed | skipped) echo "$need"; return ;;
            *) echo wait; return ;;
        esac
    done
    echo start
}

started=$(date +%s)
while :; do
    for i in "${!names[@]}"; do
        [ -z "${state[${names[i]}]:-}" ] || continue
        ready=$(readiness "$i")
        case $ready in
            wait) ;;
            start) [ "$running" -ge "$at_once" ] || start "$i" ;;
            *)
                state[${names[i]}]=skipped
                echo "== ${names[i]}: skipped, for $ready failed"
                ;;
        esac
    done
    [ "$running" -gt 0 ] || break
    finish
done

echo "== time per step (CPU: user + system, the step's processes and theirs)"
for name in "${names[@]}"; do
    echo "$name ${state[$name]:-waiting} $(cat "$logs/$name.time" 2>/dev/null || true)"
done | awk -v all=$(($(date +%s) - started)) '
    NF == 5 { printf "   %-14s %-8s %6.0f s wall %7.0f s CPU\n", $1, $2, $3, $4 + $5; cpu += $4 + $5; next }
    { printf "   %-14s %s\n", $1, $2 }
    END { printf "   %-14s %-8s %6.0f s wall %7.0f s CPU\n", "all", "", all, cpu }'
failed=""
for name in "${names[@]}"; do
    [ "${state[$name]:-}" = ok ] || failed="$failed $name"
done
if [ -n "$failed" ]; then
    echo "== not passed:$failed (logs in $logs)"
    exit 1
fi
echo "== all tests passed"
