#!/usr/bin/env bash
# Installs what tools/setup.sh built: the library, its headers, the CMake and
# pkg-config packages, the varnel program, its manual page and its shell
# completion, under PREFIX (default /usr/local; sudo when not root).
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${PREFIX:-/usr/local}"
build=build/default
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    echo "install.sh: no build in $build; run tools/setup.sh first" >&2
    exit 1
fi
cmake --build "$build" -j "$(nproc)"
sudo=""
if [[ "$(id -u)" != 0 && ! -w "$prefix" ]]; then sudo=sudo; fi
$sudo cmake --install "$build" --prefix "$prefix"
# The manual page index, so that `man varnel` finds the new page at once.
if command -v mandb >/dev/null; then $sudo mandb -q >/dev/null 2>&1 || true; fi
echo "installed under $prefix: try 'varnel --help' and 'man varnel'"
