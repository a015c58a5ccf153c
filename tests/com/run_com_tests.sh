#!/bin/sh
# Runs the COM server's tests under Wine in a fresh prefix that is created
# here and removed at the end:
#   1. regsvr32 registers varnel.dll; the registry is checked (the class,
#      the ProgIDs, the IKeys and IKeys2 interface keys);
#   2. client_test.exe (a Winelib automation client) checks byte arrays,
#      the unload rule, aggregation, error information, the type library and
#      (un)registration through the DLL's exports;
#   3. keys_test.vbs and keys_test.js call every member late-bound;
#   4. regsvr32 /u unregisters; the registry is checked again (the
#      interface keys gone too).
# Wine's cscript reports no script error by itself: a suite passes only when
# it exits 0, every check line says PASS, the final "END <n>" line came, and
# n is the number of checks the suite holds (so no check was skipped).
#
# Usage: run_com_tests.sh <varnel.dll> <client_test.exe.so> <tests/com dir> <tests/fixtures dir> <version>
set -u

dll=$1
client=$2
suites=$3
fixtures=$4
version=$5

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-com.XXXXXX")
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
    wineserver -k >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

# Checks one suite's output: $1 name, $2 output file, $3 exit code,
# $4 number of checks the suite holds (empty: take the END line's count).
check_output() {
    name=$1 out=$2 rc=$3 expected=$4
    tr -d '\r' < "$out" > "$out.lf"
    cat "$out.lf"
    passed=$(grep -c '^PASS ' "$out.lf")
    failed=$(grep -c '^FAIL ' "$out.lf")
    other=$(grep -v -c -e '^PASS ' -e '^FAIL ' -e '^END [0-9]*$' "$out.lf")
    end=$(sed -n 's/^END \([0-9]*\)$/\1/p' "$out.lf" | tail -n 1)
    [ "$rc" -eq 0 ] || fail "$name: exit code $rc"
    [ "$failed" -eq 0 ] || fail "$name: $failed checks failed"
    [ "$other" -eq 0 ] || fail "$name: $other lines that are no check"
    if [ -z "$end" ]; then
        fail "$name: no END line (the suite stopped early)"
        return
    fi
    [ "$passed" -eq "$end" ] || fail "$name: $passed checks passed of $end run"
    if [ -n "$expected" ] && [ "$end" -ne "$expected" ]; then
        fail "$name: $end checks ran of the $expected it holds"
    fi
}

echo "== prefix $WINEPREFIX"
. "$(dirname "$0")/../../cmake/toolchains/wine-prefix.sh"
varnel_make_wine_prefix "$WINEPREFIX" || exit 1

dll_win=$(winepath -w "$dll" 2>/dev/null)
fixtures_win="$(winepath -w "$fixtures" 2>/dev/null)\\"
mkdir -p "$work/scratch"
scratch_win="$(winepath -w "$work/scratch" 2>/dev/null)\\"
clsid='HKCR\CLSID\{2BCE032E-E189-43DC-A3F0-4A022BC7A16B}'
# IKeys and IKeys2, written by the type library's registration.
interfaces='HKCR\Interface\{2467870D-6A73-4682-BA57-14CE686EE46B} HKCR\Interface\{BFF45D30-B432-418D-8AA3-0BA62346E96D}'

echo "== regsvr32"
wine regsvr32 /s "$dll_win" >/dev/null 2>&1 || fail "regsvr32: exit code $?"
for key in 'HKCR\Halvard.Keys' 'HKCR\Halvard.Keys.1' "$clsid\\InprocServer32"; do
    wine reg query "$key" >/dev/null 2>&1 || fail "regsvr32: $key missing"
done
for key in $interfaces; do
    wine reg query "$key\\ProxyStubClsid32" >/dev/null 2>&1 || fail "regsvr32: $key\\ProxyStubClsid32 missing"
done

echo "== client_test.exe"
wine "$client" "$dll_win" "$fixtures_win" > "$work/client.out" 2>"$work/client.err"
check_output client_test.exe "$work/client.out" $? ""

for suite in keys_test.vbs keys_test.js; do
    echo "== $suite"
    case $suite in
        *.vbs) holds=$(grep -c '^Check' "$suites/$suite") ;;
        *.js) holds=$(grep -c -E '^(ok|fails|equal|saved)\(' "$suites/$suite") ;;
    esac
    (cd "$work/scratch" && wine cscript //nologo "$(winepath -w "$suites/$suite")" "$fixtures_win" "$scratch_win" "$version") \
        > "$work/$suite.out" 2>"$work/$suite.err"
    check_output "$suite" "$work/$suite.out" $? "$holds"
done

echo "== regsvr32 /u"
wine regsvr32 /u /s "$dll_win" >/dev/null 2>&1 || fail "regsvr32 /u: exit code $?"
for key in 'HKCR\Halvard.Keys' 'HKCR\Halvard.Keys.1' "$clsid" $interfaces; do
    if wine reg query "$key" >/dev/null 2>&1; then fail "regsvr32 /u: $key still there"; fi
done
wine reg query 'HKCR\CLSID' >/dev/null 2>&1 || fail "regsvr32 /u: HKCR\\CLSID removed"

if [ "$failures" -ne 0 ]; then
    echo "== $failures failures"
    exit 1
fi
echo "== all COM checks passed"
exit 0
