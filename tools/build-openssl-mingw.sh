#!/usr/bin/env bash
# Cross-builds the libraries the Windows build links statically, for
# x86_64-w64-mingw32, from Debian's own source packages:
#   OpenSSL 3 (libcrypto.a, the legacy provider inside it: no-module),
#   Argon2 (libargon2.a with its libargon2.pc),
#   GoogleTest (for the unit tests run under Wine),
# and stages the header-only CLI11 and nlohmann_json beside them.
#
# Each one is built once into a folder named by its version under the cache
# (VARNEL_MINGW_CACHE, default ${XDG_CACHE_HOME:-~/.cache}/varnel), e.g.
# openssl-mingw-3.0.20-1~deb12u2, so that only the first build pays. The
# folder <cache>/mingw-w64 holds one stable link per library to the version
# in use; the toolchain file cmake/toolchains/mingw-w64.cmake searches there.
#
# Usage: tools/build-openssl-mingw.sh        (jobs: VARNEL_JOBS, default nproc)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VARNEL_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnel}
jobs=${VARNEL_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
links=$cache/mingw-w64
mkdir -p "$cache" "$links"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Debian's source packages of the main suite. The security suite is left
# out on purpose: its newest .dsc was not always on the mirror (404), while
# the main suite's is.
source_list=/etc/apt/sources.list.d/varnel-deb-src.sources
ensure_deb_src() {
    case $(apt-cache showsrc --only-source openssl 2>/dev/null) in *Version:*) return ;; esac
    echo "== adding a deb-src entry for the main suite ($source_list)"
    $sudo tee "$source_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    $sudo apt-get update -qq
}

# The newest version of a source package that apt offers.
source_version() {
    apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# A scratch folder under the cache, readable by apt's download user.
new_work() {
    local work
    work=$(mktemp -d "$cache/.$1-build.XXXXXX")
    chmod 755 "$work"
    echo "$work"
}

# Downloads the source package $1 at version $2 into $3 and unpacks it, with
# Debian's patches applied, into $3/src. False when it cannot be fetched.
unpack_source() {
    local package=$1 version=$2 into=$3
    mkdir -p "$into"
    chmod 755 "$into"
    (cd "$into" && apt-get source -qq --download-only "$package=$version" >"$into/fetch.log" 2>&1 &&
        dpkg-source -q -x ./*.dsc src >"$into/unpack.log" 2>&1) || {
        sed 's/^/    /' "$into"/*.log >&2
        return 1
    }
}

# Points the stable link $1 at the versioned folder $2.
use() { ln -sfn "$2" "$links/$1"; }

ensure_deb_src

# ---- OpenSSL ----
openssl_version=$(source_version openssl)
openssl_prefix=$cache/openssl-mingw-$openssl_version
if [ ! -f "$openssl_prefix/.complete" ]; then
    echo "== OpenSSL $openssl_version for $host ($jobs jobs)"
    work=$(new_work openssl)
    trap 'rm -rf "$work"' EXIT
    unpack_source openssl "$openssl_version" "$work/openssl"
    rm -rf "$openssl_prefix"
    start=$(date +%s)
    (
        cd "$work/openssl/src"
        # no-module: the legacy provider (DES, Blowfish, CAST5, RC2, RC4) is
        # built into libcrypto.a; a static program cannot load it as a module.
        ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$openssl_prefix" --libdir=lib \
            no-shared no-module no-tests >"$work/build.log" 2>&1 &&
            make -j"$jobs" build_libs >>"$work/build.log" 2>&1 &&
            make install_dev >>"$work/build.log" 2>&1
    ) || {
        tail -n 40 "$work/build.log"
        exit 1
    }
    echo "== OpenSSL built in $(($(date +%s) - start)) s"
    rm -rf "$work"
    trap - EXIT
    touch "$openssl_prefix/.complete"
fi
use openssl "$openssl_prefix"

# ---- Argon2 ----
# Debian's argon2 source package; when the mirror lacks its upstream
# tarball (it did here: 404), the same reference implementation as Debian's
# cryptsetup source package bundles it (lib/crypto_backend/argon2).
argon2_version=$(source_version argon2)
argon2_prefix=$cache/argon2-mingw-$argon2_version
if [ ! -f "$argon2_prefix/.complete" ]; then
    echo "== Argon2 $argon2_version for $host"
    work=$(new_work argon2)
    trap 'rm -rf "$work"' EXIT
    if unpack_source argon2 "$argon2_version" "$work/argon2"; then
        tree=$work/argon2/src
        sources="src/argon2.c src/core.c src/blake2/blake2b.c src/thread.c src/encoding.c src/ref.c"
        includes="-Iinclude -Isrc"
        origin="argon2 $argon2_version"
    else
        cryptsetup_version=$(source_version cryptsetup)
        echo "== the argon2 source is missing from the mirror; taking cryptsetup $cryptsetup_version's copy"
        unpack_source cryptsetup "$cryptsetup_version" "$work/cryptsetup"
        tree=$work/cryptsetup/src/lib/crypto_backend/argon2
        sources="argon2.c core.c blake2/blake2b.c thread.c encoding.c ref.c"
        includes="-I. -Iblake2"
        origin="cryptsetup $cryptsetup_version (bundled argon2)"
    fi
    rm -rf "$argon2_prefix"
    mkdir -p "$argon2_prefix/lib/pkgconfig" "$argon2_prefix/include"
    (
        cd "$tree"
        # The portable implementation (ref.c), as the library's own build
        # does without OPTTARGET: no code tuned to the building machine.
        objects=()
        for c in $sources; do
            o=$work/$(basename "$c" .c).o
            # shellcheck disable=SC2086
            $host-gcc -std=c89 -O3 -Wall $includes -c "$c" -o "$o"
            objects+=("$o")
        done
        $host-ar rcs "$argon2_prefix/lib/libargon2.a" "${objects[@]}"
        cp "$(find . -name argon2.h | head -n 1)" "$argon2_prefix/include/"
    )
    upstream=${argon2_version#*:}
    upstream=${upstream%%-*}
    upstream=${upstream#0~}
    cat >"$argon2_prefix/lib/pkgconfig/libargon2.pc" <<EOF
prefix=$argon2_prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libargon2
Description: Argon2 password hashing, static for $host, from $origin
Version: $upstream
Libs: -L\${libdir} -largon2
Cflags: -I\${includedir}
EOF
    rm -rf "$work"
    trap - EXIT
    touch "$argon2_prefix/.complete"
fi
use argon2 "$argon2_prefix"

# ---- GoogleTest, from the sources libgtest-dev installs ----
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
gtest_prefix=$cache/gtest-mingw-$gtest_version
if [ ! -f "$gtest_prefix/.complete" ]; then
    echo "== GoogleTest $gtest_version for $host"
    work=$(new_work gtest)
    trap 'rm -rf "$work"' EXIT
    rm -rf "$gtest_prefix"
    cmake -S /usr/src/googletest -B "$work" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
    cmake --build "$work" -j"$jobs" >/dev/null
    cmake --install "$work" >/dev/null
    rm -rf "$work"
    trap - EXIT
    touch "$gtest_prefix/.complete"
fi
use gtest "$gtest_prefix"

# ---- Header-only libraries, as the host has them ----
# Their CMake packages find their headers relative to themselves, so a copy
# of both points at this copy of the headers, not at /usr/include (where
# the host's C library lives).
headers_version=$(dpkg-query -W -f='${Version}' libcli11-dev)_$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
headers_prefix=$cache/headers-mingw-$headers_version
if [ ! -f "$headers_prefix/.complete" ]; then
    rm -rf "$headers_prefix"
    mkdir -p "$headers_prefix/include" "$headers_prefix/share/cmake"
    cp -r /usr/include/CLI /usr/include/nlohmann "$headers_prefix/include/"
    cp -r /usr/share/cmake/CLI11 /usr/share/cmake/nlohmann_json "$headers_prefix/share/cmake/"
    touch "$headers_prefix/.complete"
fi
use headers "$headers_prefix"

echo "== $host libraries in $links"
