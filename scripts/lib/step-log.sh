# shellcheck shell=bash
# Sourced by the build scripts (package.sh, qt-windows.sh, mqtt-windows.sh):
# how a step whose output goes to a log is told when it fails.
#
#   step_failed LOG WHAT   prints the last 40 lines of LOG, then "WHAT failed;
#                          the whole log: LOG", on standard error, and exits
#                          with status 1

step_failed() {
    tail -n 40 "$1" >&2
    echo "$2 failed; the whole log: $1" >&2
    exit 1
}
