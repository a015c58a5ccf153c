#!/usr/bin/env bash
# Runs the varnel command under valgrind's memcheck on one command line per
# key file format (info, public, convert and generate, pass phrases read from
# files), plus the VanDyke reader tests, which build the only format no tool
# writes. Fails on any memory error or definite leak; tools/memcheck.supp
# holds the few reports that are not ours, each explained.
#
# Usage: [VARNEL_MEMCHECK_JOBS=n] tools/memcheck.sh [build dir, default build/default]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
varnel=$build/cli/varnel
readers=$build/tests/formats/private/readers2_tests
for program in "$varnel" "$readers"; do
    [ -x "$program" ] || { echo "memcheck: $program is missing; build the default preset first" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fx=$root/tests/fixtures
ex=$root/examples
pass=$fx/openssl/PASS
# The pass phrase given to written keys.
printf 'memcheck pass phrase\n' >"$work/new.pass"
new=$work/new.pass

# One case a line: the expected exit status, then the command. @ stands for
# the case's own scratch folder. The cases with status 1 are refusals (a key
# type, a form or a cipher not read, a wrong pass phrase, a point off its
# curve, a PBKDF2 count past the work limit, a damaged line of an
# authorized_keys file): their error paths are checked too. Encrypted
# OpenSSH keys are read at few bcrypt rounds where a fixture has them: under
# memcheck each round costs some fifty times its usual time.
cat >"$work/cases" <<CASES
0 $varnel info $ex/example-rsa.ppk
0 $varnel info --passphrase-file $ex/example.passphrase $ex/example-rsa-protected.ppk
0 $varnel info --json $fx/openssl/rsa_trad_plain.pem $fx/keyclass/dsa1024.pem
0 $varnel info --passphrase-file $pass $fx/openssl/dsa_trad_des3.pem
0 $varnel info --passphrase-file $pass $fx/openssl/rsa_trad_aes256.pem
0 $varnel info --passphrase-file $pass $fx/openssl/rsa_pkcs8_aes.pem
0 $varnel info --passphrase-file $pass $fx/openssl/rsa_pkcs8_pbe3des.pem
0 $varnel info --passphrase-file $pass $fx/openssl/rsa_pkcs8_enc.der
0 $varnel info $fx/openssl/rsa_pkcs8_plain.der
0 $varnel info --passphrase-file $pass $fx/openssl/rsa_default.p12
0 $varnel info --passphrase-file $pass $fx/openssl/rsa_legacy.p12
0 $varnel info $fx/openssl/keybag_nopass.p12
0 $varnel info $fx/openssl/rsa_pub.pem
0 $varnel info $fx/putty/rsa1.key
1 $varnel info --passphrase-file $fx/putty/rsa1_enc.pass $fx/putty/rsa1_enc.key
0 $varnel info --passphrase-file $fx/putty/dsa_enc.pass $fx/putty/dsa_enc.ppk
0 $varnel info $fx/sshcom/rsa.sshcom
0 $varnel info --passphrase-file $fx/sshcom/dsa_enc.pass $fx/sshcom/dsa_enc.sshcom
0 $varnel info $fx/openssl/ec_trad.pem
0 $varnel info $fx/ec/ed25519_pkcs8.pem
0 $varnel info --passphrase-file $fx/ec/PASS $fx/ec/p384_pkcs8_enc.pem
1 $varnel info --passphrase-file $new $fx/openssl/rsa_trad_des3.pem
0 $varnel public $fx/putty/dsa.ppk
0 $varnel public --format rfc4716 $fx/sshcom/dsa.sshcom
0 $varnel public --format ssh1 $fx/putty/rsa1.key
0 $varnel public --format pem -o @/public.pem $fx/keyclass/rsa1024.pem
0 $varnel public --format xml --passphrase-file $pass $fx/openssl/dsa_pkcs8_aes.pem
0 $varnel convert --passphrase-file $fx/putty/rsa_enc.pass $fx/putty/rsa_enc.ppk -o @/key.pem --new-passphrase-file $new
0 $varnel convert --format xml $fx/putty/dsa.ppk -o @/key.xml
0 $varnel generate rsa --bits 1024 -o @/rsa --new-passphrase-file $new
0 $varnel generate dsa --bits 1024 -o @/dsa --no-passphrase
0 $readers --gtest_filter=VanDykeReader.*
0 $varnel info $fx/ec/ppk256.ppk
0 $varnel info --passphrase-file $fx/ec/PASS $fx/ec/ppked25519_enc.ppk
0 $varnel info --passphrase-file $fx/ec/PASS $fx/ec/p256.p12
0 $varnel info $fx/ec/p521_pkcs8.der
0 $varnel info --passphrase-file $fx/ec/PASS $fx/ec/ed25519_pkcs8_enc.der
0 $varnel info --passphrase-file $fx/ec/PASS $fx/ec/p521_trad_des3.pem
0 $varnel info $fx/ec/ssh384_pem.pem
0 $varnel info $fx/ec/ed25519_pub.pem
1 $varnel info $fx/ec/bad_offcurve_p256.pem
1 $varnel info --passphrase-file $fx/limits/PASS $fx/limits/rsa_iter5m.p12
0 $varnel info $fx/ppk3/p384.ppk
0 $varnel info --passphrase-file $fx/ppk3/PASS $fx/ppk3/ed25519_small.ppk
1 $varnel info --passphrase-file $new $fx/ppk3/ed25519_small.ppk
0 $varnel public --format rfc4716 $fx/ppk3/ed25519.ppk
0 $varnel convert --format xml $fx/ppk3/rsa.ppk -o @/ppk3.xml
0 $varnel convert --format openssh --no-passphrase $fx/ec/p256_trad.pem -o @/p256.key
0 $varnel convert --format ppk --no-passphrase $fx/ec/ed25519_pkcs8.pem -o @/ed25519.ppk
0 $varnel convert --format pkcs8 --no-passphrase $fx/ppk3/p521.ppk -o @/p521.pem
0 $varnel info $fx/openssh/rsa.key
0 $varnel info --passphrase-file $fx/openssh/PASS $fx/openssh/ed25519_rounds4.key
0 $varnel info --passphrase-file $fx/openssh/PASS $fx/openssh/p256_enc.key
1 $varnel info --passphrase-file $new $fx/openssh/ed25519_rounds1.key
0 $varnel info $fx/public/authorized_keys
0 $varnel info $fx/public/known_hosts
0 $varnel info $fx/public/p256.pub
0 $varnel info $fx/public/dsa_keygen.rfc4716
1 $varnel info $fx/public/authorized_keys.bad
CASES

# Runs case number $1 (its line from the list) under memcheck.
run_case() {
    local n=$1 expected status
    shift
    expected=$1
    shift
    mkdir -p "$work/$n"
    set -- "${@//@/$work/$n}"
    status=0
    valgrind --tool=memcheck --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
        --suppressions="$root/tools/memcheck.supp" --log-file="$work/$n.log" \
        "$@" >"$work/$n.out" 2>&1 </dev/null || status=$?
    # A key operation that fails also exits with 1, so the log decides.
    if [ "$status" -eq "$expected" ] && grep -q 'ERROR SUMMARY: 0 errors' "$work/$n.log"; then
        echo "ok   $*"
    else
        echo "FAIL $* (exit $status, expected $expected)"
        cat "$work/$n.log" "$work/$n.out"
        return 1
    fi
}
export -f run_case
export work root

# Parallel valgrind runs: VARNEL_MEMCHECK_JOBS, or all cores.
jobs=${VARNEL_MEMCHECK_JOBS:-$(nproc)}
status=0
grep -n '' "$work/cases" | tr ':' ' ' |
    xargs -P "$jobs" -L 1 bash -c 'run_case "$@"' _ || status=1
if [ "$status" -ne 0 ]; then
    echo "memcheck found errors"
    exit 1
fi
echo "memcheck clean"
