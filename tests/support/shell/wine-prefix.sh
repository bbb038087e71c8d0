# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine: a Wine prefix
# with one wineserver kept running for as long as the script needs it, so
# that no "wine" command ends the session when it returns, and, for a prefix
# in a fresh folder, nothing another test does in its own prefix (a session
# end ends every program of a prefix) reaches this one.
#
#   fresh_prefix WINE FOLDER   the prefix in FOLDER (exported as WINEPREFIX),
#                              made there when FOLDER holds none yet, and its
#                              server started; false, with what Wine said on
#                              standard error, when that fails. With
#                              checks.sh, end_prefix runs at the exit.
#   end_prefix                 ends the server and every program of the prefix
#
# A new prefix is made by "wineboot -i" in a session of its own: in the
# session that ran it, Wine's service manager starts no kernel driver
# (StartService fails with 1053, 1055 or 1077), so the work is done in the
# next one.

fresh_prefix() {
    local wine=$1 folder=$2 log=$2.wineboot.log
    prefix_wineserver=$(dirname "$wine")/wineserver
    command -v wineserver >/dev/null && [ ! -x "$prefix_wineserver" ] && prefix_wineserver=wineserver
    export WINEPREFIX=$folder
    if declare -F at_exit >/dev/null; then
        at_exit end_prefix
    fi
    mkdir -p "$WINEPREFIX"
    : >"$log"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        if ! "$wine" wineboot -i >>"$log" 2>&1; then
            cat "$log" >&2
            return 1
        fi
        "$prefix_wineserver" -k 2>/dev/null || true
        "$prefix_wineserver" -w
    fi
    "$prefix_wineserver" -p || return 1
    if ! "$wine" wineboot >>"$log" 2>&1; then
        cat "$log" >&2
        return 1
    fi
    rm -f "$log"
}

end_prefix() {
    [ -n "${prefix_wineserver:-}" ] && [ -n "${WINEPREFIX:-}" ] || return 0
    "$prefix_wineserver" -k 2>/dev/null || true
    "$prefix_wineserver" -w 2>/dev/null || true
    return 0
}
