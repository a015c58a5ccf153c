#!/usr/bin/env bash
# From a fresh Debian 12 machine to a working varnel: installs what is
# missing, builds, and shows a bundled example key.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target varnel_cli
varnel=build/default/cli/varnel
echo "\$ varnel info examples/example-rsa.ppk"
"$varnel" info examples/example-rsa.ppk
echo "\$ varnel generate rsa"
"$varnel" generate rsa
