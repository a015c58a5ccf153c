#!/bin/sh
# Runs a Windows program under Wine: CMAKE_CROSSCOMPILING_EMULATOR of the
# MinGW-w64 toolchain. The Wine prefix is VARNEL_WINEPREFIX (default
# ${XDG_CACHE_HOME:-~/.cache}/varnel/wineprefix); the first run creates it,
# under a lock so that tests started side by side wait for one another.
# No display, no Mono or Gecko, Wine's own messages off.
set -eu
prefix=${VARNEL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/varnel/wineprefix}
export WINEPREFIX="$prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.varnel-ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/.varnel-ready" ]; then
            wineboot -i >/dev/null 2>&1 || true
            wineserver -w
            touch "$prefix/.varnel-ready"
        fi
    ) 9>"$prefix.lock"
fi
exec wine "$@"
