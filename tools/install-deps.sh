#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need, skipping
# those already present. Uses sudo when not run as root.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libssl-dev openssl
    libargon2-dev argon2
    libgmp-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev nlohmann-json3-dev
    openssh-client openssh-server putty-tools
    python3-paramiko python3-cryptography golang-go golang-golang-x-crypto-dev
    clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
    valgrind
    wine64 wine64-tools libwine-dev wine
    g++-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64 dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
