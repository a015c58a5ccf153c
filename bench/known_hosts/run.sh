#!/usr/bin/env bash
# known-hosts find and remove in a known_hosts file of 100,000 lines, beside
# ssh-keygen -F and -R on the same file: the median wall time of each over
# RUNS runs, taken in turn (ours, theirs, ours, ...) so that a drift of the
# machine's speed falls on both, the ratio ours/theirs, and the peak memory
# (maximum resident set) of each.
#
#   bench/known_hosts/run.sh [VARNEL] [RUNS]
#
# The file: 50,000 names hashed by ssh-keygen -H, then 50,000 lines of two
# plain names each, one key per line (ssh-keygen's).
set -euo pipefail

varnel=${1:-build/default/cli/varnel}
runs=${2:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ssh-keygen -q -t ed25519 -N '' -C '' -f "$work/key"
key=$(cut -d' ' -f1,2 "$work/key.pub")
awk -v key="$key" 'BEGIN { for (i = 0; i < 50000; i++) printf "hashed%d.example.net %s\n", i, key }' >"$work/hashed"
ssh-keygen -H -f "$work/hashed" >/dev/null 2>&1
awk -v key="$key" 'BEGIN { for (i = 0; i < 50000; i++) printf "host%d.example.net,10.%d.%d.%d %s\n", i, i / 65536, i / 256 % 256, i % 256, key }' >"$work/plain"
cat "$work/hashed" "$work/plain" >"$work/known_hosts"
echo "file: $(wc -l <"$work/known_hosts") lines, $(wc -c <"$work/known_hosts") bytes"

# One run: "seconds kilobytes".
measure() { /usr/bin/time -f '%e %M' "$@" 2>&1 >/dev/null | tail -1; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

compare() {
    local name=$1 ours=$2 theirs=$3 prepare=$4
    : >"$work/ours" && : >"$work/theirs"
    for _ in $(seq "$runs"); do
        eval "$prepare"
        measure sh -c "$ours" >>"$work/ours"
        eval "$prepare"
        measure sh -c "$theirs" >>"$work/theirs"
    done
    local t_ours t_theirs m_ours m_theirs
    t_ours=$(cut -d' ' -f1 "$work/ours" | median)
    t_theirs=$(cut -d' ' -f1 "$work/theirs" | median)
    m_ours=$(cut -d' ' -f2 "$work/ours" | sort -n | tail -1)
    m_theirs=$(cut -d' ' -f2 "$work/theirs" | sort -n | tail -1)
    awk -v n="$name" -v a="$t_ours" -v b="$t_theirs" -v ma="$m_ours" -v mb="$m_theirs" \
        'BEGIN { printf "%-7s varnel %.3f s  ssh-keygen %.3f s  ratio %.2f   peak varnel %d KB  ssh-keygen %d KB\n", n, a, b, a / b, ma, mb }'
}

f=$work/known_hosts
compare find "$varnel known-hosts find host49999.example.net -f $f" "ssh-keygen -F host49999.example.net -f $f" ":"
compare find-h "$varnel known-hosts find hashed49999.example.net -f $f" "ssh-keygen -F hashed49999.example.net -f $f" ":"
compare remove "$varnel known-hosts remove host7.example.net -f $work/a" "ssh-keygen -R host7.example.net -f $work/b" \
    "cp $f $work/a; cp $f $work/b"
