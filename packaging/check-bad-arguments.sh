#!/usr/bin/env bash
# A window program given a command line it does not take ends with status 2
# and says why, before it shows any window. Run apart from the copies running
# elsewhere for the same user (the guard holds per user): in namespaces of its
# own with a fresh /tmp, where root may. A program in a build under /tmp is
# bound back into the fresh /tmp at its own path.
# Usage: check-bad-arguments.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
folder=$(dirname "$program")

run() {
    if [ "$(id -u)" -eq 0 ] && unshare --net --mount true 2>/dev/null; then
        # The folder is opened (descriptor 3) before the fresh /tmp hides it, and
        # bound back through the descriptor itself, not its old path.
        unshare --net --mount --propagation private -- sh -c '
            set -e
            folder=$1
            shift
            exec 3<"$folder"
            mount -t tmpfs tmpfs /tmp
            mkdir -p "$folder"
            mount --no-canonicalize --bind /proc/self/fd/3 "$folder"
            exec 3<&-
            exec "$@"' sh "$folder" "$@"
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
