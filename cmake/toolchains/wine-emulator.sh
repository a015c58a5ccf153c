#!/bin/sh
# Runs a Windows program under Wine: CMAKE_CROSSCOMPILING_EMULATOR of the
# MinGW-w64 toolchain. The Wine prefix is VARNEL_WINEPREFIX (default
# ${XDG_CACHE_HOME:-~/.cache}/varnel/wineprefix); the first run creates it,
# under a lock so that tests started side by side wait for one another.
# No display, no Mono or Gecko, Wine's own messages off (VARNEL_WINEDEBUG
# sets WINEDEBUG for a run that looks into Wine itself).
# A prefix that wineboot did not make is made once more, else the run
# fails with wineboot's output (cmake/toolchains/wine-prefix.sh).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-prefix.sh"
prefix=${VARNEL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/varnel/wineprefix}
export WINEPREFIX="$prefix"
export WINEDEBUG=${VARNEL_WINEDEBUG:--all}  # VARNEL_WINEDEBUG=err+all shows Wine's errors
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.varnel-ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/.varnel-ready" ]; then
            varnel_make_wine_prefix "$prefix" || exit 1
            touch "$prefix/.varnel-ready"
        fi
    ) 9>"$prefix.lock"
fi
exec wine "$@"
