#!/bin/sh
# varnel.exe end to end under Wine, in a fresh prefix created here (through
# the toolchain's emulator script) and removed at the end: the cases that
# need no terminal. Each check prints "PASS name" or "FAIL name: detail".
#
# Usage: run_cli_tests.sh <varnel.exe> <tests/fixtures> <examples> <wine-emulator.sh>
set -u

exe=$1
fixtures=$2
examples=$3
emulator=$4

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-cli.XXXXXX")
export VARNEL_WINEPREFIX="$work/prefix"
immutable=""
cleanup() {
    [ -n "$immutable" ] && chattr -i "$immutable" 2>/dev/null
    WINEPREFIX="$VARNEL_WINEPREFIX" wineserver -k >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

failures=0
checks=0
pass() {
    checks=$((checks + 1))
    echo "PASS $1"
}
fail() {
    checks=$((checks + 1))
    failures=$((failures + 1))
    echo "FAIL $1: $2"
}
check() {  # name, then a command that must succeed
    name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name" "$*"; fi
}

varnel() { "$emulator" "$exe" "$@"; }

# ---- info, public: the fixtures' own fingerprints ----
out=$(varnel info "$fixtures/putty/rsa.ppk")
md5=$(sed -n 's/^[0-9]* MD5:\([0-9a-f:]*\) .*/\1/p' "$fixtures/putty/rsa.md5")
case $out in
    *"putty, rsa 1024 bits, private key"*"MD5:$md5"*) pass "info of a PuTTY key" ;;
    *) fail "info of a PuTTY key" "$out" ;;
esac
json=$(varnel info --json "$examples/example-rsa.ppk")
case $json in
    *'"ok":true'*'"format":"putty"'*) pass "info --json" ;;
    *) fail "info --json" "$json" ;;
esac
line=$(varnel public "$fixtures/putty/rsa.ppk")
expected=$(tr -d '\r' < "$fixtures/putty/rsa.pub" | head -n 1)  # the public line keeps the comment
[ "$line" = "$expected" ] && pass "public as puttygen" || fail "public as puttygen" "$line"
line=$(varnel public - < "$fixtures/putty/rsa.ppk")
[ "$line" = "$expected" ] && pass "public of standard input" || fail "public of standard input" "$line"
pem=$(varnel public --format pem "$fixtures/putty/rsa.ppk" | openssl pkey -pubin -outform DER 2>/dev/null | od -An -tx1 | tr -d ' \n')
want=$(ssh-keygen -e -m PKCS8 -f "$fixtures/putty/rsa.pub" 2>/dev/null | openssl pkey -pubin -outform DER 2>/dev/null | od -An -tx1 | tr -d ' \n')
[ -n "$pem" ] && [ "$pem" = "$want" ] && pass "public --format pem as ssh-keygen" || fail "public --format pem as ssh-keygen" "$pem"
varnel info "$work/missing.pem" >/dev/null 2>&1
rc=$?
[ "$rc" -eq 1 ] && pass "info of a missing file fails with 1" || fail "info of a missing file fails with 1" "exit $rc"
varnel info NUL >/dev/null 2>&1
rc=$?
[ "$rc" -eq 1 ] && pass "info of the NUL device fails at once" || fail "info of the NUL device fails at once" "exit $rc"

# ---- names beyond ASCII: generate, convert, load back ----
dir="$work/ключи é"
mkdir -p "$dir"
key="$dir/ключ-鍵.pem"
VARNEL_NEW_PASSPHRASE="a long pass phrase" varnel generate rsa --bits 1024 -o "$key" </dev/null >/dev/null 2>&1
check "generate to a non-ASCII name" test -s "$key"
check "its public key file beside it" test -s "$key.pub"
openssl_reads() { openssl pkey -in "$1" -passin "pass:$2" -noout >/dev/null 2>&1; }
check "the openssl tool reads the saved key" openssl_reads "$key" "a long pass phrase"
out=$(VARNEL_PASSPHRASE="a long pass phrase" varnel info "$key" 2>&1)
want=$(ssh-keygen -l -E md5 -f "$key.pub" | cut -d' ' -f2)
case $out in
    *"$want"*) pass "the saved key loads back" ;;
    *) fail "the saved key loads back" "$out / $want" ;;
esac
winkey=$(WINEPREFIX="$VARNEL_WINEPREFIX" winepath -w "$key" 2>/dev/null)
out=$(VARNEL_PASSPHRASE="a long pass phrase" varnel info "$winkey" 2>&1)
case $out in
    *"$want"*) pass "the same key by its Windows name" ;;
    *) fail "the same key by its Windows name" "$out" ;;
esac
# A PEM file keeps no comment: its public line is the type and the key.
bare=$(printf '%s\n' "$expected" | cut -d' ' -f1,2)
varnel convert "$fixtures/putty/rsa.ppk" -o "$dir/конверт.pem" --no-passphrase >/dev/null 2>&1
out=$(varnel public "$dir/конверт.pem")
[ "$out" = "$bare" ] && pass "convert to a non-ASCII name loads back" || fail "convert to a non-ASCII name loads back" "$out"

# ---- existing files: kept unless --force, replaced whole with it ----
cp "$fixtures/putty/dsa.ppk" "$dir/existing.pem"
before=$(od -An -tx1 "$dir/existing.pem")
varnel convert "$fixtures/putty/rsa.ppk" -o "$dir/existing.pem" --no-passphrase >/dev/null 2>&1
rc=$?
after=$(od -An -tx1 "$dir/existing.pem")
[ "$rc" -ne 0 ] && [ "$before" = "$after" ] && pass "convert keeps an existing file" ||
    fail "convert keeps an existing file" "exit $rc"
varnel convert "$fixtures/putty/rsa.ppk" -o "$dir/existing.pem" --force --no-passphrase >/dev/null 2>&1
out=$(varnel public "$dir/existing.pem")
[ "$out" = "$bare" ] && pass "convert --force replaces it" || fail "convert --force replaces it" "$out"
leftovers=$(ls -A "$dir" | grep -c '^\.' || true)
[ "$leftovers" -eq 0 ] && pass "no temporary file is left" || fail "no temporary file is left" "$(ls -A "$dir")"

# ---- a link at the output: never written through ----
# Wine shows the host's links as the files they point to, so the program
# cannot refuse this one as it refuses a link on Windows; the move replaces
# the link itself and the file it pointed to stays byte for byte.
cp "$fixtures/putty/dsa.ppk" "$dir/pointed.pem"
before=$(od -An -tx1 "$dir/pointed.pem")
ln -s "$dir/pointed.pem" "$dir/link.pem"
varnel convert "$fixtures/putty/rsa.ppk" -o "$dir/link.pem" --force --no-passphrase >/dev/null 2>&1
after=$(od -An -tx1 "$dir/pointed.pem")
[ "$before" = "$after" ] && pass "a link at the output is not written through" ||
    fail "a link at the output is not written through" "$(ls -l "$dir")"
rm -f "$dir/link.pem" "$dir/pointed.pem"

# ---- a read-only folder: the key in it stays byte for byte ----
ro="$work/read-only"
mkdir -p "$ro"
cp "$fixtures/putty/dsa.ppk" "$ro/id.pem"
before=$(od -An -tx1 "$ro/id.pem")
chmod 555 "$ro"
# root writes into a 0555 folder; an immutable folder stops root too.
if touch "$ro/probe" 2>/dev/null; then
    rm -f "$ro/probe"
    chattr +i "$ro" 2>/dev/null && immutable=$ro
fi
if touch "$ro/probe" 2>/dev/null; then
    rm -f "$ro/probe"
    echo "SKIP save into a read-only folder: this user writes into any folder here"
else
    varnel convert "$fixtures/putty/rsa.ppk" -o "$ro/id.pem" --force --no-passphrase >/dev/null 2>&1
    rc=$?
    after=$(od -An -tx1 "$ro/id.pem")
    [ "$rc" -eq 1 ] && [ "$before" = "$after" ] && pass "save over a key in a read-only folder leaves it" ||
        fail "save over a key in a read-only folder leaves it" "exit $rc"
    [ "$(ls -A "$ro")" = "id.pem" ] && pass "nothing beside it in the read-only folder" ||
        fail "nothing beside it in the read-only folder" "$(ls -A "$ro")"
fi
[ -n "$immutable" ] && chattr -i "$immutable" && immutable=""
chmod 755 "$ro"

# ---- pass phrases from a file, never the command line ----
printf 'a long pass phrase\r\n' > "$dir/pass.txt"
out=$(varnel info --passphrase-file "$dir/pass.txt" "$key" 2>&1)
case $out in
    *"$want"*) pass "pass phrase file with a CR LF line end" ;;
    *) fail "pass phrase file with a CR LF line end" "$out" ;;
esac

# ---- a pass phrase changed in place, on a name beyond ASCII ----
cp "$key" "$dir/смена.pem"
printf 'another long pass phrase\n' > "$dir/new.txt"
VARNEL_PASSPHRASE="a long pass phrase" varnel passphrase --new-passphrase-file "$dir/new.txt" "$dir/смена.pem" \
    >/dev/null 2>&1
check "passphrase changes it in place" openssl_reads "$dir/смена.pem" "another long pass phrase"
leftovers=$(ls -A "$dir" | grep -c '^\.' || true)
[ "$leftovers" -eq 0 ] && pass "no temporary file is left after passphrase" ||
    fail "no temporary file is left after passphrase" "$(ls -A "$dir")"

echo "END $checks"
if [ "$failures" -ne 0 ]; then
    echo "== $failures failures"
    exit 1
fi
exit 0
