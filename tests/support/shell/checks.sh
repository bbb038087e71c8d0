# shellcheck shell=bash
# Part of the shell test library (lib.sh): how a test script says what it
# found, waits for something to happen, and leaves nothing behind when it
# ends, however it ends.
#
#   work_folder             makes a fresh folder, $work, removed at the exit
#   at_exit COMMAND         COMMAND (one string, run by eval) runs when the
#                           script exits, before what was asked for earlier
#   fail TEXT...            says "FAIL: TEXT", shows what the script's own
#                           fail_context function shows (when it has one),
#                           and exits with status 1
#   wrong TEXT...           says "WRONG: TEXT" and counts it in $failures; the
#                           script goes on
#   end_checks [TEXT...]    exits with status 0 when nothing was wrong (and
#                           says TEXT, when given), else with status 1
#   show_file LABEL FILE    the lines of FILE, each after "    LABEL: "
#                           (nothing when FILE is empty or missing)
#   show_logs FOLDER        show_file for each FOLDER/*.log, by its name
#   wait_for TENTHS COMMAND...
#                           runs COMMAND every tenth of a second until it
#                           succeeds; false when it did not in TENTHS tries
#   need_tools TOOL...      fails naming the first TOOL that is not installed
#   run_apart SCRIPT ARGS...
#                           runs SCRIPT ARGS again (exec) in a network and
#                           mount namespace of its own with a fresh /tmp (as
#                           root; otherwise in a user namespace of its own
#                           too), so that a program's one-copy guard and an X
#                           display are the script's alone; returns at once
#                           when it already runs so, false where no namespace
#                           can be made
#
# A signal (TERM, INT, HUP) ends the script through its exit too.

exit_steps=()
failures=0

at_exit() {
    exit_steps=("$1" "${exit_steps[@]}")
}

run_exit_steps() {
    local step
    for step in "${exit_steps[@]}"; do
        eval "$step"
    done
}
trap run_exit_steps EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

work_folder() {
    # shellcheck disable=SC2034 # the script's own
    work=$(mktemp -d) || exit 1
    at_exit 'rm -rf "$work"'
}

fail() {
    echo "FAIL: $*"
    if declare -F fail_context >/dev/null; then
        fail_context
    fi
    exit 1
}

wrong() {
    echo "WRONG: $*"
    failures=$((failures + 1))
}

end_checks() {
    [ "$failures" -eq 0 ] || exit 1
    [ $# -eq 0 ] || echo "$*"
    exit 0
}

show_file() {
    [ -s "$2" ] && sed "s|^|    $1: |" "$2"
    return 0
}

show_logs() {
    local log
    for log in "$1"/*.log; do
        show_file "$(basename "$log")" "$log"
    done
}

wait_for() {
    local tenths=$1 try
    shift
    for ((try = 0; try < tenths; ++try)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/deps.sh"
    done
}

run_apart() {
    [ "${TAV_TEST_APART:-}" = 1 ] && return 0
    local apart=(unshare -mn --propagation private)
    [ "$(id -u)" -eq 0 ] || apart=(unshare -rmn --propagation private)
    "${apart[@]}" true 2>/dev/null || return 1
    exec env TAV_TEST_APART=1 "${apart[@]}" \
        sh -c 'mount -t tmpfs -o mode=1777 tmpfs /tmp && exec bash "$0" "$@"' "$@"
}
