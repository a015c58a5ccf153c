#!/usr/bin/env bash
# Times Varnel beside its peers in one run and prints a table of ratios
# (Varnel time / peer time: below 1 Varnel is faster), then draws it as an SVG.
#
#   bash bench/peers/run.sh [--quick] [--out DIR] [--no-install]
#
# Peers: ssh-keygen and puttygen (whole process), Go's golang.org/x/crypto/ssh
# (Debian's golang-golang-x-crypto-dev, built offline in GOPATH mode) and
# sshpk (npm registry, version pinned in node/package-lock.json) in process.
# It installs what is missing with apt-get (through sudo when not root) and
# npm, builds the `release` preset's varnel and bench_peers_load, makes fresh
# keys in a temporary folder and runs measure.py.
#
# A full run writes bench/peers/results/ (the committed table and SVG);
# --quick runs fewer rounds and writes build/peers/results-quick/ unless
# --out is given. Work files (Go cache, node_modules, driver) stay in
# build/peers/.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
work="$top/build/peers"

quick=0
install=1
out=""
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1 ;;
        --no-install) install=0 ;;
        --out)
            [ $# -ge 2 ] || { echo "--out needs a folder" >&2; exit 2; }
            out="$2"
            shift
            ;;
        -h | --help)
            sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
            exit 0
            ;;
        *) echo "unknown argument: $1 (try --help)" >&2; exit 2 ;;
    esac
    shift
done
if [ -z "$out" ]; then
    if [ "$quick" -eq 1 ]; then out="$work/results-quick"; else out="$here/results"; fi
fi

say() { printf '== %s\n' "$*" >&2; }

# --- What the run needs -----------------------------------------------------
install_packages() {
    local packages=(
        build-essential cmake ninja-build pkg-config libssl-dev openssl
        libcli11-dev nlohmann-json3-dev libbenchmark-dev
        openssh-client putty-tools
        golang-go golang-golang-x-crypto-dev
        hyperfine gnuplot-nox python3 valgrind time
    )
    # Node may come from elsewhere than Debian (it does on this project's
    # machines); Debian's own packages only when it is missing.
    command -v node >/dev/null || packages+=(nodejs)
    command -v npm >/dev/null || packages+=(npm)
    local missing=() p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    say "installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build_drivers() {
    say "building varnel and bench_peers_load (release preset)"
    (cd "$top" && cmake --preset release >/dev/null &&
        cmake --build --preset release -j6 --target varnel_cli bench_peers_load >/dev/null)

    say "building the Go driver offline (GOPATH mode)"
    mkdir -p "$work/go-cache"
    (cd "$work" && GO111MODULE=off GOPATH=/usr/share/gocode GOPROXY=off GOFLAGS= GOCACHE="$work/go-cache" \
        go build -o "$work/go_load" "$here/go/go_load.go")

    say "installing sshpk from the npm registry (pinned)"
    mkdir -p "$work/node"
    cp "$here/node/package.json" "$here/node/package-lock.json" "$work/node/"
    # Again only when the pinned lock file changed since the last install.
    if ! cmp -s "$here/node/package-lock.json" "$work/node/installed.lock" 2>/dev/null; then
        (cd "$work/node" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
        cp "$here/node/package-lock.json" "$work/node/installed.lock"
    fi
}

# --- Keys, fresh each run ---------------------------------------------------
# Every file is owner-only. The pass phrase is random, lives in a file and
# never goes on a command line.
# A subshell, so that the owner-only umask stays with the keys.
make_keys() (
    local dir="$1" distinct="$2"
    umask 077
    head -c 18 /dev/urandom | base64 | tr -d '/+=\n' > "$dir/PASS"
    echo >> "$dir/PASS"

    # One RSA 2048 key in every format of the per-key table.
    ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -C bench -f "$dir/pem_clear"
    rm -f "$dir/pem_clear.pub"  # ssh-keygen -l must read the private file
    openssl rsa -in "$dir/pem_clear" -traditional -aes128 -passout "file:$dir/PASS" \
        -out "$dir/pem_enc" 2>/dev/null
    openssl pkcs8 -topk8 -nocrypt -in "$dir/pem_clear" -out "$dir/p8_clear"
    openssl pkcs8 -topk8 -v2 aes-256-cbc -in "$dir/pem_clear" -passout "file:$dir/PASS" -out "$dir/p8_enc"
    puttygen "$dir/pem_clear" -O private --ppk-param version=2 -o "$dir/ppk2_clear"
    puttygen "$dir/pem_clear" -O private --ppk-param version=2 --new-passphrase "$dir/PASS" -o "$dir/ppk2_enc"
    puttygen "$dir/pem_clear" -O private --ppk-param version=3 -o "$dir/ppk3_clear"
    # Fixed Argon2 parameters: puttygen's default tunes the passes to this
    # machine's speed, which would make runs on two machines incomparable.
    puttygen "$dir/pem_clear" -O private --new-passphrase "$dir/PASS" -o "$dir/ppk3_enc" \
        --ppk-param version=3,kdf=argon2id,memory=8192,passes=8,parallelism=1
    puttygen "$dir/pem_clear" -O private-openssh-new -o "$dir/openssh_clear"
    # puttygen writes bcrypt with 16 rounds, ssh-keygen's default; measure.py
    # checks the rounds in the file.
    puttygen "$dir/pem_clear" -O private-openssh-new --new-passphrase "$dir/PASS" -o "$dir/openssh_enc"

    # Ed25519 and P-256 keys for the in-process rows and the instruction counts.
    ssh-keygen -q -t ed25519 -N '' -C bench -f "$dir/ed25519_clear"
    rm -f "$dir/ed25519_clear.pub"
    openssl ecparam -name prime256v1 -genkey -noout -out "$dir/p256_clear" 2>/dev/null

    # Junk: random bytes, and zero bytes.
    local mib
    for mib in 1 4 16; do
        head -c $((mib * 1048576)) /dev/urandom > "$dir/junk_${mib}MiB"
        head -c $((mib * 1048576)) /dev/zero > "$dir/zero_${mib}MiB"
    done

    # 1,000 PEM keys and the same keys as PPK v2; `distinct` of them are
    # different keys, the rest copies (a parse costs the same on any key).
    mkdir -p "$dir/many_pem" "$dir/many_ppk" "$dir/many_pub"
    seq -f '%04g' 1 "$distinct" | xargs -P 6 -I{} sh -c '
        ssh-keygen -q -t rsa -b 2048 -m PEM -N "" -C "k{}@bench" -f "$1/many_pem/k{}.pem" &&
        mv "$1/many_pem/k{}.pem.pub" "$1/many_pub/k{}.pub" &&
        puttygen "$1/many_pem/k{}.pem" -O private --ppk-param version=2 -o "$1/many_ppk/k{}.ppk"' _ "$dir"
    local i src
    for i in $(seq "$((distinct + 1))" 1000); do
        src=$(printf '%04d' $(((i - 1) % distinct + 1)))
        cp "$dir/many_pem/k$src.pem" "$dir/many_pem/k$(printf '%04d' "$i").pem"
        cp "$dir/many_ppk/k$src.ppk" "$dir/many_ppk/k$(printf '%04d' "$i").ppk"
    done

    # An authorized_keys file of 10,000 lines, the public keys above in turn,
    # each line with its own comment.
    cat "$dir"/many_pub/*.pub | awk -v want=10000 '
        { key[NR] = $1 " " $2 } END { for (i = 0; i < want; i++) print key[i % NR + 1], "user" i "@bench" }' \
        > "$dir/authorized_keys"
    # And of 10^5 and 10^6 lines (the quick run makes only the first).
    local big
    for big in 100000 1000000; do
        [ "$big" -gt 100000 ] && [ "$quick" -eq 1 ] && continue
        awk -v want="$big" '{ line[NR] = $0 } END { for (i = 0; i < want; i++) print line[i % NR + 1] }' \
            "$dir/authorized_keys" > "$dir/authorized_keys_$([ "$big" -eq 100000 ] && echo 100k || echo 1m)"
    done
)

# --- Run --------------------------------------------------------------------
if [ "$install" -eq 1 ]; then install_packages; fi
build_drivers

keys="$(mktemp -d "${TMPDIR:-/tmp}/varnel-peers.XXXXXX")"
trap 'rm -rf "$keys"' EXIT
distinct=1000
if [ "$quick" -eq 1 ]; then distinct=100; fi
say "making keys in $keys ($distinct distinct keys for the many-file rows)"
make_keys "$keys" "$distinct"

mkdir -p "$out"
args=(--keys "$keys" --out "$out" --top "$top"
    --varnel "$top/build/release/cli/varnel"
    --varnel-driver "$top/build/release/bench/peers/bench_peers_load"
    --go-driver "$work/go_load"
    --node-modules "$work/node/node_modules"
    --sshpk-driver "$here/node/sshpk_load.js"
    --plot "$here/plot.gp")
if [ "$quick" -eq 1 ]; then args+=(--quick); fi
# Debian's own Python: a python3 earlier on PATH (pyenv and the like) may be
# any version.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$here/measure.py" "${args[@]}"
