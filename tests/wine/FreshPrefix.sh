# Sourced by the Wine tests that start the zip's programs as a user does: a
# Wine prefix of their own in a fresh folder, with one wineserver kept running
# for the whole test, so that nothing another test does in its prefix (a
# session end ends every program of a prefix) reaches this one, and no "wine"
# command of the test ends the session when it returns.
#
#   fresh_prefix WINE FOLDER   makes the prefix in FOLDER (exported as
#                              WINEPREFIX) and starts its server; false, with
#                              what Wine said on standard error, when it fails
#   end_prefix                 ends the server and every program of the prefix
#
# A new prefix is made by "wineboot -i" in a session of its own: in the
# session that ran it, Wine's service manager starts no kernel driver, so the
# test runs in the next one.

fresh_prefix() {
    local wine=$1 folder=$2
    prefix_wineserver=$(dirname "$wine")/wineserver
    command -v wineserver >/dev/null && [ ! -x "$prefix_wineserver" ] && prefix_wineserver=wineserver
    export WINEPREFIX=$folder
    mkdir -p "$WINEPREFIX"
    if ! "$wine" wineboot -i >"$folder.wineboot.log" 2>&1; then
        cat "$folder.wineboot.log" >&2
        return 1
    fi
    "$prefix_wineserver" -k 2>/dev/null
    "$prefix_wineserver" -w
    "$prefix_wineserver" -p || return 1
    if ! "$wine" wineboot >>"$folder.wineboot.log" 2>&1; then
        cat "$folder.wineboot.log" >&2
        return 1
    fi
    rm -f "$folder.wineboot.log"
}

end_prefix() {
    [ -n "${prefix_wineserver:-}" ] && [ -n "${WINEPREFIX:-}" ] || return 0
    "$prefix_wineserver" -k 2>/dev/null
    "$prefix_wineserver" -w 2>/dev/null
    return 0
}
