#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest (the cross build's emulator).
#
# Under load Wine itself sometimes fails to start a program: its loader or a DLL
# initialisation gives up before the program's main runs, and the run ends at
# once with no output of the program's own. Such a start is tried again, up to
# TAV_WINE_ATTEMPTS times (default 3), and every failed start is reported with
# what Wine said. A program that ran and failed is never run again: its own
# result stands, whatever it is.
#
# What counts as "Wine failed to start it", all three together:
#   - the exit status is not 0,
#   - the program wrote nothing to its standard output,
#   - Wine's stderr has a loader or server message: a line starting "wine: "
#     (a fatal error of the loader, printed whatever WINEDEBUG says), or an
#     "err:" line of the module, process, virtual or server channels (with
#     the thread's number before it, or without one when no thread was made
#     yet: "err:virtual:virtual_alloc_first_teb wine: failed to map ...").
# Wine's own err messages of those channels are kept on for that reason; the
# noisy channels stay off.
#
# Usage: wine-run.sh PROGRAM.exe [ARGUMENTS...]
# Environment: TAV_WINE (the wine64 loader), WINEPREFIX, TAV_WINE_DLL_DIRS (Unix
# folders, separated by ":", where Windows looks for DLLs: it becomes WINEPATH
# on drive Z:), and whatever else the program needs (QT_PLUGIN_PATH, ...).
set -uo pipefail

if [ -n "${TAV_WINE_DLL_DIRS:-}" ]; then
    winepath=""
    IFS=: read -ra dirs <<<"$TAV_WINE_DLL_DIRS"
    for dir in "${dirs[@]}"; do winepath+="${winepath:+;}Z:$dir"; done
    export WINEPATH=$winepath
fi
# Wine keeps the Unix side's QT_* variables (and a few others) from Windows
# programs; it passes them on under the name with "WINE" before it.
while IFS='=' read -r name _; do
    case $name in QT_*) export "WINE$name=${!name}" ;; esac
done < <(env)

wine=${TAV_WINE:-wine64}
attempts=${TAV_WINE_ATTEMPTS:-3}
export WINEDEBUG=${TAV_WINE_DEBUG:--all,err+module,err+process,err+virtual,err+server}

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

wine_failed_to_start() {
    local status=$1
    [ "$status" -ne 0 ] || return 1
    [ ! -s "$out" ] || return 1
    grep -Eq '^(wine: |([0-9a-f]{4}:)?err:(module|process|virtual|server):|wine client error)' "$err"
}

attempt=1
while :; do
    "$wine" "$@" >"$out" 2>"$err" </dev/null
    status=$?
    if [ "$attempt" -lt "$attempts" ] && wine_failed_to_start "$status"; then
        {
            echo "wine-run: Wine failed to start $1 (attempt $attempt of $attempts, status $status); Wine said:"
            sed 's/^/wine-run:   /' "$err"
        } >&2
        attempt=$((attempt + 1))
        sleep "${TAV_WINE_RETRY_PAUSE:-$attempt}"
        continue
    fi
    break
done

cat "$out"
cat "$err" >&2
if wine_failed_to_start "$status"; then
    echo "wine-run: Wine failed to start $1 $attempt times (status $status); what it said is above" >&2
fi
exit "$status"
