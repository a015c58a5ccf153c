#!/bin/sh
# Whole-process timings of the certificate commands against their reference
# in the same run:
#  - signing 1,000 keys in one `varnel cert sign` against 1,000 `ssh-keygen -s`
#    processes (the goal: at most 0.5x);
#  - `varnel cert verify` with a KRL of 100,000 serials against the same
#    verify without a KRL (the goal: under 2x).
# Usage: bench/cert_processes.sh VARNEL [RUNS]   (times with /usr/bin/time)
set -eu
varnel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
ssh-keygen -q -t ed25519 -N '' -f ca
ssh-keygen -q -t ed25519 -N '' -f user
mkdir keys
for i in $(seq 1 1000); do cp user.pub "keys/k$i.pub"; done
"$varnel" -q cert sign --ca ca -I bench -n alice -z 123457 user.pub
seq 2 2 200000 | sed 's/^/serial: /' > spec
"$varnel" -q krl create -o big.krl --ca ca.pub spec

seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }'; }

for run in $(seq 1 "$runs"); do
    ours=$(seconds sh -c "exec '$varnel' -q cert sign --ca ca -I bench -n alice keys/k*[0-9].pub")
    theirs=$(seconds sh -c 'for f in keys/k*[0-9].pub; do ssh-keygen -q -s ca -I bench -n alice "$f"; done')
    with=$(seconds sh -c "for i in \$(seq 50); do '$varnel' cert verify user-cert.pub --ca ca.pub --principal alice --krl big.krl; done")
    without=$(seconds sh -c "for i in \$(seq 50); do '$varnel' cert verify user-cert.pub --ca ca.pub --principal alice; done")
    echo "run $run: sign 1000 $(ratio "$ours" "$theirs")x of ssh-keygen ($ours s / $theirs s);" \
        "verify with a 100,000-serial KRL $(ratio "$with" "$without")x of without ($with s / $without s, 50 runs)"
done
