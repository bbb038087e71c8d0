# shellcheck shell=bash
# Sourced by the scripts that check the Debian packages (test-package.sh,
# test-systemd.sh): each check run, told and counted, and the closing line
# scripts/test.sh reads.
#
#   check NAME COMMAND...   runs COMMAND under a heading NAME and tells its
#                           result: passed (status 0), SKIPPED (where the
#                           script sets check_skip_status, that status: what
#                           it checks is not there to check; counted apart,
#                           neither passed nor failed) or FAILED (any other)
#   checks_summary          the closing lines: how many were skipped (when any)
#                           and "package checks: N passed, N failed"

passed=0
failed=0
skipped=0
check_skip_status=

check() {
    local name=$1 status=0
    shift
    echo "---- $name"
    "$@" || status=$?
    if [ "$status" = "$check_skip_status" ]; then
        echo "package check SKIPPED: $name"
        skipped=$((skipped + 1))
    elif [ "$status" -eq 0 ]; then
        echo "package check passed: $name"
        passed=$((passed + 1))
    else
        echo "package check FAILED: $name"
        failed=$((failed + 1))
    fi
}

checks_summary() {
    [ "$skipped" -eq 0 ] || echo "package checks skipped: $skipped"
    echo "package checks: $passed passed, $failed failed"
}
