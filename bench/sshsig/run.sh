#!/bin/sh
# SSH signatures against their references, each pair in the same run:
#  1. verifying COUNT (1000) signatures in one process (the library) vs COUNT
#     `ssh-keygen -Y verify` processes, one a signature, as git runs them;
#  2. `varnel sig sign` of a SIZE_MIB (1024) MiB file vs `sha512sum` of it
#     (the message hash is most of the work), and the peak memory of each.
# Prints the seconds of each and the ratios. Needs ssh-keygen, sha512sum and
# GNU time and bc; builds nothing (give the build folder).
#
# Usage: bench/sshsig/run.sh BUILD_DIR [COUNT] [SIZE_MIB]
set -eu
build=$(cd "$1" && pwd)
count=${2:-1000}
size=${3:-1024}
varnel="$build/cli/varnel"
many="$build/bench/bench_sshsig_verify_many"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ssh-keygen -q -t ed25519 -N '' -C bench -f "$work/key"
printf 'dev@example.com %s\n' "$(cat "$work/key.pub")" > "$work/allowed_signers"
i=0
while [ "$i" -lt "$count" ]; do
    printf 'tree %040d\nauthor Dev <dev@example.com> 1700000000 +0000\n\ncommit %d\n' "$i" "$i" > "$work/$i"
    i=$((i + 1))
done
# Signed by ssh-keygen, so the library checks another writer's signatures.
(cd "$work" && i=0 && while [ "$i" -lt "$count" ]; do echo "$i"; i=$((i + 1)); done |
    xargs ssh-keygen -q -Y sign -n git -f key)

seconds() { # command... ; prints the wall seconds it took
    start=$(date +%s.%N)
    "$@" > /dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
keygen_all() {
    i=0
    while [ "$i" -lt "$count" ]; do
        ssh-keygen -Y verify -n git -f "$work/allowed_signers" -I dev@example.com -s "$work/$i.sig" < "$work/$i" > /dev/null
        i=$((i + 1))
    done
}

ours=$(seconds "$many" "$work" "$count" dev@example.com git)
theirs=$(seconds keygen_all)
printf 'verify %d signatures: one process %ss, %d ssh-keygen processes %ss, ratio %s (goal <= 0.2)\n' \
    "$count" "$ours" "$count" "$theirs" "$(echo "scale=4; $ours / $theirs" | bc)"

head -c $((size * 1024 * 1024)) /dev/urandom > "$work/big"
cat "$work/big" > /dev/null  # in the page cache for both
peak() { # command... ; prints "seconds peak-KiB"
    /usr/bin/time -f '%e %M' "$@" 2>&1 > /dev/null | tail -1
}
sign=$(peak "$varnel" sig sign -n file -f "$work/key" "$work/big")
rm -f "$work/big.sig"
sum=$(peak sha512sum "$work/big")
printf 'sign %d MiB: varnel %ss (peak %s KiB), sha512sum %ss (peak %s KiB), ratio %s (goal <= 1.2)\n' \
    "$size" "${sign% *}" "${sign#* }" "${sum% *}" "${sum#* }" "$(echo "scale=4; ${sign% *} / ${sum% *}" | bc)"
