#!/usr/bin/env bash
# A window program given a command line it does not take ends with status 2
# and says why, before it shows any window. Run apart from the copies running
# elsewhere for the same user (the guard holds per user): in namespaces of its
# own with a fresh lock folder, where root may. Only the lock folder is made
# fresh, not the whole of /tmp, which may hold the program itself.
# Usage: check-bad-arguments.sh PROGRAM
set -euo pipefail
program=$1

run() {
    if [ "$(id -u)" -eq 0 ] && unshare --net --mount true 2>/dev/null; then
        # shellcheck disable=SC2016
        unshare --net --mount --propagation private -- \
            sh -c 'd=/tmp/tav4100-$(id -u) && mkdir -p "$d" &&
                mount -t tmpfs -o "mode=0700,uid=$(id -u)" tmpfs "$d" && exec "$@"' sh "$@"
    else
        "$@"
    fi
}

# arguments | what standard error says
rows=(
    "--bogus|unknown option --bogus"
    "-x one.kmf|unknown option -x"
    "one.kmf two.kmf|more than one project file: one.kmf and two.kmf"
    "/nonexistent/one.kmf|the project file /nonexistent/one.kmf does not exist."
    "/|the project file / is not a regular file."
)
failures=0
for row in "${rows[@]}"; do
    IFS='|' read -r arguments said <<<"$row"
    status=0
    # shellcheck disable=SC2086
    run env QT_QPA_PLATFORM=offscreen timeout 20 "$program" $arguments >/dev/null 2>"${TMPDIR:-/tmp}/err.$$" ||
        status=$?
    error=$(cat "${TMPDIR:-/tmp}/err.$$")
    rm -f "${TMPDIR:-/tmp}/err.$$"
    if [ "$status" -eq 2 ] && grep -qF -- "$said" <<<"$error"; then
        echo "ok: $arguments -> 2, $said"
    else
        echo "WRONG: $arguments -> status $status, said: $error"
        failures=$((failures + 1))
    fi
done
exit "$failures"
