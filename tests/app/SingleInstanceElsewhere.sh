#!/usr/bin/env bash
# The tests that start copies of the window program do not depend on what is
# in /tmp or on where the build lies:
#   other-user TEST   runs the single-instance test TEST as user 65534 (nobody)
#                     while a lock folder /tmp/tav4100-65534 that root made is
#                     left there, as on a machine where root once ran a copy
#                     for that user id;
#   tmp-build CHECK PROGRAM
#                     runs the command-line check CHECK on PROGRAM seen at a
#                     path under /tmp, as a build tree under /tmp shows it.
# Both run in a mount namespace of their own, with a /tmp of their own, so
# that the machine's /tmp is not touched. They need root (to make the
# namespace and to act as another user); otherwise they are skipped (77).
set -euo pipefail
mode=$1
shift
if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: needs root and unshare"
    exit 77
fi

case $mode in
other-user)
    test_program=$(realpath "$1")
    # The machine's /tmp stays as it is: a fresh one with the folder root left.
    exec unshare --mount --propagation private -- sh -c '
        set -e
        mount -t tmpfs -o mode=1777 tmpfs /tmp
        mkdir -m 755 /tmp/tav4100-65534
        cd /
        exec setpriv --reuid=65534 --regid=65534 --clear-groups \
            env HOME=/nonexistent QT_QPA_PLATFORM=offscreen "$0"' "$test_program"
    ;;
tmp-build)
    check=$(realpath "$1")
    program=$(realpath "$2")
    exec unshare --mount --propagation private -- sh -c '
        set -e
        folder=$(dirname "$1")
        mount -t tmpfs -o mode=1777 tmpfs /tmp
        mkdir -p /tmp/build/app
        mount --bind "$folder" /tmp/build/app
        cd /
        exec bash "$0" "/tmp/build/app/$(basename "$1")"' "$check" "$program"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
