#!/usr/bin/env bash
# Runs a Windows test program under Wine (the rest of the command line: the
# build's Wine runner and the program) with a folder of the Linux side of its
# own, TAV_TEST_UNIX_SIDE: what the program starts there (a broker) leaves its
# process id in it as broker-PID.pid, and whatever is still listed when the
# program ends, or when this wrapper is ended (a test's timeout), is killed.
# Usage: UnixSide.sh COMMAND [ARGUMENTS...]
set -uo pipefail
side=$(mktemp -d "${TMPDIR:-/tmp}/tav-unix-side.XXXXXX") || exit 1
# A broker watches this wrapper too: killed outright (SIGKILL at a test's
# timeout), it leaves no broker behind.
export TAV_TEST_UNIX_SIDE=$side TAV_TEST_UNIX_SIDE_PID=$$
child=""
cleanup() {
    [ -n "$child" ] && kill "$child" 2>/dev/null
    for file in "$side"/*.pid; do
        [ -f "$file" ] && kill -KILL "$(cat "$file")" 2>/dev/null
    done
    rm -rf "$side"
}
trap 'cleanup; exit 143' TERM INT HUP
"$@" &
child=$!
wait "$child"
status=$?
child=""
cleanup
exit "$status"
