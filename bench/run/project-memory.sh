#!/usr/bin/env bash
# Peak memory of tav4100-run on the largest projects it takes (files up to
# 10 MB and kMaxProjectRecords records), per MB of project: at start, at a
# reload (SIGHUP) and for a --check run beside the running copy, as the unit's
# ExecReload runs it. The two processes share the unit's MemoryMax, so their
# sum is given too.
#
# Three projects are made, each as large as the limits allow:
#   typical  records as the editor writes them: date-times of 16 characters,
#            a third of them on weekdays, a quarter pulsing;
#   short    the shortest records a check accepts (one-character numbers,
#            empty days and state lines): the most records per MB;
#   long     the most records, each filled up to its share of the 10 MB with
#            lines of 16 characters, the length that costs the most memory
#            per byte of file (too long for a string's own room).
#
# Usage: bench/run/project-memory.sh [BUILD_DIR] [typical|short|long|all]
#   e.g. bench/run/project-memory.sh build
set -euo pipefail
build=${1:-build}
which=${2:-all}
runner=$(cd "$build" && pwd)/run/tav4100-run
here=$(cd "$(dirname "$0")" && pwd)
# The record limit, as the program has it.
max_records=$(sed -n "s/.*kMaxProjectRecords = \([0-9']*\);.*/\1/p" \
    "$here/../../schedule/TextFile.h" | tr -d "'")
[ -n "$max_records" ] || { echo "kMaxProjectRecords not found" >&2; exit 1; }
work=$(mktemp -d /tmp/tav4100-memory.XXXXXX)
pid=
cleanup() {
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# make_project KIND FILE [VARIANT]: as many records as fit under 10 MB.
make_project() {
    python3 - "$1" "$2" "${3:-0}" "$max_records" <<'PY'
import datetime, sys
kind, path, variant, max_records = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
limit = 10 * 1024 * 1024
# The shortest record is 23 bytes; a long one lengthens its lines to 16
# characters, one after the other, as far as its share of the file allows.
share = limit // max_records
long_lines = [1, 2, 5, 6, 7, 8]
now = datetime.datetime.now()
today = (now - datetime.datetime(1899, 12, 30)).days
out, size, r = [], 0, 0
while r < max_records:
    if kind == "short":
        lines = ["1", "0", str((r + variant) % 2), "0", "0", "", "", "", ""]
    elif kind == "long":
        lines = ["1", "0", str((r + variant) % 2), "0", "0", "", "", "", ""]
        for i in long_lines:
            longer = lines[:i] + [(lines[i] + ".000000000000000")[:16] if i < 3
                                  else "0" * 16] + lines[i + 1:]
            if len("".join(l + "\r\n" for l in longer)) > share:
                break
            lines = longer
    else:
        day = today - 7 + r % 21
        on = "%d.%010d" % (day, (r * 7919) % 10**10)
        off = "%d.%010d" % (day + 1 + r % 3, (r * 104729 + variant) % 10**10)
        toggle = ["1.5", "0.5"] if r % 4 == 0 else ["0", "0"]
        days = "0111110" if r % 3 == 0 else "0000000"
        lines = [str(1 + r % 8), on, off, toggle[0], toggle[1], days, "0", "0", toggle[0]]
    text = "".join(l + "\r\n" for l in lines)
    if size + len(text) > limit:
        break
    out.append(text)
    size += len(text)
    r += 1
open(path, "w", newline="").write("".join(out))
print(r)
PY
}

hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
# Resets the peak so that the next reading is the peak from now on.
reset_hwm() { echo 5 >"/proc/$1/clear_refs"; }
wait_for() {  # wait_for FILE PATTERN SECONDS
    local i
    for ((i = 0; i < $3 * 10; ++i)); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "timed out waiting for '$2' in $1" >&2
    return 1
}
per_mb() { awk -v k="$1" -v b="$2" 'BEGIN {printf "%.1f", k * 1024 / b}'; }
mb() { awk -v k="$1" 'BEGIN {printf "%.1f MB", k / 1024}'; }

measure() {
    local kind=$1 project=$work/$1.kmf records bytes
    records=$(make_project "$kind" "$project")
    bytes=$(stat -c %s "$project")
    export TAV4100_BOARD_LOG=$work/$kind.board
    local log=$work/$kind.log err=$work/$kind.err
    : >"$log"
    if [ "$(id -u)" -eq 0 ] && unshare --net --mount true 2>/dev/null; then
        unshare --net --mount -- sh -c 'd=/tmp/tav4100-$(id -u) && mkdir -p -m 700 "$d" &&
            mount -t tmpfs -o mode=0700 tmpfs "$d" && exec "$0" "$@"' \
            "$runner" "$project" --simulated >"$log" 2>"$err" &
    else
        "$runner" "$project" --simulated >"$log" 2>"$err" &
    fi
    pid=$!
    wait_for "$log" "started" 120
    sleep 1
    local start=$(hwm "$pid") running=$(rss "$pid")

    # The check beside the running copy, as ExecReload runs it.
    local check
    /usr/bin/time -o "$work/check.time" -f '%M' "$runner" --check "$project" >/dev/null 2>&1 ||
        echo "$kind: --check failed (status $?)" >&2
    check=$(tail -1 "$work/check.time")
    local beside=$(rss "$pid")

    # A reload of a changed project of the same size.
    make_project "$kind" "$project.new" 1 >/dev/null
    mv "$project.new" "$project"
    reset_hwm "$pid"
    kill -HUP "$pid"
    wait_for "$log" "SIGHUP: reloaded" 120
    sleep 1
    local reload=$(hwm "$pid")
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
    if grep -q . "$err"; then
        echo "$kind: the runner wrote to standard error:" >&2
        cat "$err" >&2
    fi
    printf '%-8s %d records, %d bytes (%.2f MB)\n' "$kind" "$records" "$bytes" \
        "$(awk -v b="$bytes" 'BEGIN {print b / 1048576}')"
    printf '  start:   peak %-10s (%s per MB of project), then %s resident\n' \
        "$(mb "$start")" "$(per_mb "$start" "$bytes")" "$(mb "$running")"
    printf '  --check: peak %-10s (%s per MB), beside a runner of %s: together %s\n' \
        "$(mb "$check")" "$(per_mb "$check" "$bytes")" "$(mb "$beside")" \
        "$(mb $((check + beside)))"
    printf '  reload:  peak %-10s (%s per MB)\n' "$(mb "$reload")" "$(per_mb "$reload" "$bytes")"
    printf '  worst together (reload peak + check peak): %s of the unit'"'"'s 256 MB\n' \
        "$(mb $((reload + check)))"
}

case $which in
    typical | short | long) measure "$which" ;;
    all) measure typical; measure short; measure long ;;
    *) echo "usage: $0 [BUILD_DIR] [typical|short|long|all]" >&2; exit 2 ;;
esac
