# Sourced by the scripts that run programs under Wine: makes a Wine prefix
# and proves it is there before anything runs in it.
#
#   varnel_make_wine_prefix PREFIX
#
# Runs `wineboot -i` in PREFIX (WINEPREFIX is set to it) and waits for its
# wineserver to finish. A prefix is ready when its registry and its system
# folder exist: wineboot has been seen to fail within a second and leave
# nothing, with an exit status of 0 some of the time. A prefix that is not
# ready is removed and made once more, said on standard error; a second
# failure returns 1 after printing both runs' output. Wine's messages go to
# the log, not to the caller's output.
varnel_wine_prefix_ready() {
    [ -f "$1/system.reg" ] && [ -f "$1/user.reg" ] && [ -d "$1/drive_c/windows/system32" ]
}

varnel_make_wine_prefix() {
    _prefix=$1
    _log="$_prefix.wineboot.log"
    mkdir -p "$(dirname "$_prefix")"
    : > "$_log"
    for _try in 1 2; do
        echo "== wineboot -i (try $_try) in $_prefix" >> "$_log"
        WINEPREFIX="$_prefix" wineboot -i >> "$_log" 2>&1
        _status=$?
        WINEPREFIX="$_prefix" wineserver -w >> "$_log" 2>&1
        echo "== exit status $_status" >> "$_log"
        if varnel_wine_prefix_ready "$_prefix"; then
            rm -f "$_log"
            return 0
        fi
        if [ "$_try" -eq 1 ]; then
            echo "varnel: the Wine prefix $_prefix was not made (wineboot exit status $_status); trying once more" >&2
            WINEPREFIX="$_prefix" wineserver -k > /dev/null 2>&1
            rm -rf "$_prefix"
        fi
    done
    echo "varnel: the Wine prefix $_prefix could not be made; wineboot said:" >&2
    cat "$_log" >&2
    return 1
}
