#!/usr/bin/env bash
# valgrind memcheck on a start-up and close of tav4100-sim on Qt's offscreen
# platform. The program runs in a scratch folder whose k41.dat loads a project
# of records that are on all this century and toggle on every relay, with Auto
# Active set, so the run loads a file, activates and switches relays on every
# few ticks. After SECONDS it is asked to close with SIGTERM when it has not
# ended by itself. Fails on any memcheck error, on memory that is definitely
# lost, and when the board got no byte (a run that never switched, e.g. one
# kept out by another copy, checks nothing); the full report is kept in
# <build>/memcheck.log. As root the program runs apart from copies running
# elsewhere on the machine for the same user (the guard holds per user): in a
# network namespace and with a lock folder of its own.
# Usage: scripts/memcheck.sh [SECONDS]   (default 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=${1:-20}
cmake --preset native -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tav4100-sim >/dev/null

log=$build/memcheck.log
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
suppressions=()
[ -f "$root/scripts/valgrind.supp" ] && suppressions=(--suppressions="$root/scripts/valgrind.supp")

# 1 January 2000 to 31 December 2100 as day numbers; toggling 0.3 s on, 0.2 s off.
for relay in 1 2 3 4 5 6 7 8; do
    printf '%s\r\n' "$relay" 36526 73415 0.3 0.2 0000000 0 0 0.3
done >"$work/memcheck.kmf"
printf '%s\r\n' 1 "$work/memcheck.kmf" 3 T >"$work/k41.dat"

apart=()
if [ "$(id -u)" -eq 0 ] && unshare --net --mount true 2>/dev/null; then
    # shellcheck disable=SC2016
    apart=(unshare --net --mount -- sh -c 'd=/tmp/tav4100-$(id -u) && mkdir -p "$d" &&
        mount -t tmpfs -o mode=0700 tmpfs "$d" && exec "$@"' sh)
fi

cd "$work"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" TAV4100_BOARD_LOG="$work/board.log" \
    "${apart[@]}" valgrind --tool=memcheck \
    --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
    --num-callers=40 --gen-suppressions=all "${suppressions[@]}" \
    --log-file="$log" "$build/app/tav4100-sim" &
pid=$!
for _ in $(seq "$seconds"); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 1
done
closed_by=itself
if kill -0 "$pid" 2>/dev/null; then
    closed_by=SIGTERM
    kill -TERM "$pid"
fi
status=0
wait "$pid" || status=$?

errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
lost=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -1)
writes=0
[ -f "$work/board.log" ] && writes=$(wc -l <"$work/board.log")
echo "memcheck: tav4100-sim closed by $closed_by (exit $status); $writes bytes to the board;" \
    "${errors:-?} errors, ${lost:-0} bytes definitely lost; report in $log"
[ "${errors:-1}" = 0 ] && [ "${lost:-0}" = 0 ] && [ "$writes" -gt 0 ]
