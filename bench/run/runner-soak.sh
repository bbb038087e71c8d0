#!/usr/bin/env bash
# A long run of tav4100-run on a busy schedule on the simulated board: eight
# relays pulsing at eight rates (0.1 s to 2 s) all the while, the runner in a
# namespace of its own (as root) so that it never meets another copy's guard.
# At the end: the runner's resident memory, the CPU time it used, the lines it
# logged and the bytes that reached the board.
#
# Usage: bench/run/runner-soak.sh [SECONDS] [BUILD_DIR] [-- RUNNER OPTIONS...]
#   e.g. bench/run/runner-soak.sh 900 build
#        bench/run/runner-soak.sh 900 build -- --log-every-write
set -euo pipefail
seconds=${1:-900}
build=${2:-build}
shift $(( $# < 2 ? $# : 2 ))
[ "${1:-}" = "--" ] && shift
runner=$(cd "$build" && pwd)/run/tav4100-run
work=$(mktemp -d /tmp/tav4100-soak.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Now, in days since 30 December 1899 local time, from an hour ago for a day.
python3 - "$work/busy.kmf" <<'PY'
import datetime, sys
now = datetime.datetime.now()
days = (now - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
rates = ["0.1", "0.2", "0.3", "0.5", "0.7", "1", "1.5", "2"]
lines = []
for relay, rate in enumerate(rates, start=1):
    lines += [str(relay), repr(days - 1 / 24), repr(days + 1), rate, rate,
              "0000000", "0", "0", rate]
open(sys.argv[1], "w", newline="").write("".join(l + "\r\n" for l in lines))
PY

export TAV4100_BOARD_LOG=$work/board.log
if [ "$(id -u)" -eq 0 ] && unshare --net --mount true 2>/dev/null; then
    unshare --net --mount -- sh -c 'd=/tmp/tav4100-$(id -u) && mkdir -p -m 700 "$d" &&
        mount -t tmpfs -o mode=0700 tmpfs "$d" && exec "$0" "$@"' \
        "$runner" "$work/busy.kmf" --simulated "$@" >"$work/log" 2>"$work/err" &
else
    "$runner" "$work/busy.kmf" --simulated "$@" >"$work/log" 2>"$work/err" &
fi
pid=$!
sleep 2
rss_start=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
sleep "$((seconds - 2))"
rss_end=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
rss_peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
read -r utime stime < <(awk '{print $14, $15}' "/proc/$pid/stat")
ticks=$(getconf CLK_TCK)
kill -TERM "$pid"
wait "$pid" || true
cpu=$(awk -v u="$utime" -v s="$stime" -v t="$ticks" 'BEGIN {printf "%.2f", (u + s) / t}')
echo "run:            ${seconds} s, options: ${*:-(none)}"
echo "RSS:            ${rss_start} kB after 2 s, ${rss_end} kB at the end, peak ${rss_peak} kB"
echo "CPU:            ${cpu} s ($(awk -v c="$cpu" -v s="$seconds" 'BEGIN {printf "%.3f", 100 * c / s}') %)"
echo "lines logged:   $(wc -l <"$work/log") ($(grep -c 'pulses' "$work/log" || true) pulse summaries)"
echo "board writes:   $(wc -l <"$TAV4100_BOARD_LOG")"
echo "errors:         $(wc -l <"$work/err")"
