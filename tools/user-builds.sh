#!/usr/bin/env bash
# Builds the project as its users and packagers do, without the presets (so
# warnings are not errors): the plain release build of the README, and a
# build with Debian's packaging flags (dpkg-buildflags, all hardening on,
# CPPFLAGS added to CXXFLAGS as debhelper does) of what a package ships.
# Configure and build only;
# each in a scratch directory. Fails when a build fails or warns: a warning
# here is one that a user or packager sees.
#
# Usage: tools/user-builds.sh [jobs, default: the number of processors] [release|debian...]
#        (the builds to make, default both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
shift || true
builds=${*:-release debian}

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-user-builds.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One build: $1 name, then cmake's configure arguments. Its log in $work.
build() {
    name=$1
    shift
    echo "-- $name"
    log=$work/$name.log
    if ! { cmake -S "$root" -B "$work/$name" "$@" && cmake --build "$work/$name" -j "$jobs"; } >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "$name: the build failed" >&2
        return 1
    fi
    if grep -E -q 'warning:|CMake Warning' "$log"; then
        grep -E -B 20 -A 3 'warning:|CMake Warning' "$log"
        echo "$name: the build warns" >&2
        return 1
    fi
}

release() {
    build release -DCMAKE_BUILD_TYPE=Release
}

debian() {
    (
        eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
        export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
        # What a package ships (the library, the program, the COM server); the
        # release build also builds the tests and benchmarks.
        build debian -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DVARNEL_BUILD_TESTS=OFF \
            -DVARNEL_BUILD_BENCH=OFF
    )
}

for wanted in $builds; do
    case $wanted in
        release | debian) "$wanted" ;;
        *) echo "user-builds: no build named $wanted (release, debian)" >&2; exit 2 ;;
    esac
done
echo "user builds ($builds): clean"
