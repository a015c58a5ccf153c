#!/bin/sh
# The audit at scale, each figure beside a reference measured in the same run:
#
#  1. the batch GCD of COUNT (default 100000) synthetic RSA-2048 moduli, time
#     and peak memory; beside it fastgcd on the same moduli when FASTGCD names
#     the program (skipped otherwise);
#  2. `varnel audit` of a folder of FILES (default 10000) public key files,
#     beside `ssh-keygen -l -f` run on each of them.
#
# Usage: [FASTGCD=path] [COUNT=n] [FILES=n] [THREADS=n] bench/audit/run.sh BUILD_DIR
set -eu
build=${1:?usage: bench/audit/run.sh BUILD_DIR}
count=${COUNT:-100000}
files=${FILES:-10000}
threads=${THREADS:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
peak_kb() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }

echo "== batch GCD of $count moduli ($threads threads)"
"$build/bench/bench_batch_gcd_run" "$count" "$threads" --write "$work/input.moduli"
if [ -n "${FASTGCD:-}" ]; then
    (cd "$work" && t0=$(now) && /usr/bin/time -v "$FASTGCD" input.moduli > fastgcd.out 2> time.txt &&
        t1=$(now) && echo "{\"fastgcd_seconds\": $(echo "$t1 - $t0" | bc), \"fastgcd_peak_rss_mb\": $(( $(peak_kb time.txt) / 1024 ))}")
else
    echo "fastgcd: skipped (FASTGCD=path names the program)"
fi
rm -f "$work/input.moduli"

[ "$files" -gt 0 ] || exit 0
echo "== audit of $files key files"
mkdir -p "$work/keys"
# One key in fifty is RSA-2048, the rest Ed25519, each in a file of its own
# (made four at a time).
seq 0 $((files - 1)) | xargs -P 4 -I{} sh -c '
    if [ $(({} % 50)) -eq 0 ]; then t="-t rsa -b 2048"; else t="-t ed25519"; fi
    ssh-keygen -q $t -N "" -C "bench {}" -f "$1/k{}" < /dev/null && mv "$1/k{}.pub" "$1/keys/key{}.pub" && rm -f "$1/k{}"
' _ "$work"
t0=$(now)
for f in "$work"/keys/*.pub; do ssh-keygen -l -f "$f" > /dev/null; done
t1=$(now)
"$build/cli/varnel" -q audit --json --blocklist "$work/none" "$work/keys" > "$work/audit.json"
t2=$(now)
keygen=$(echo "$t1 - $t0" | bc)
audit=$(echo "$t2 - $t1" | bc)
echo "{\"files\": $files, \"ssh_keygen_l_seconds\": $keygen, \"audit_seconds\": $audit, \"ratio\": $(echo "scale=4; $audit / $keygen" | bc)}"
tail -1 "$work/audit.json"
