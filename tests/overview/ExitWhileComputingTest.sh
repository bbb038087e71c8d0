#!/usr/bin/env bash
# File > Exit while the schedule window computes its statuses: the program
# (tav4100-sim on an X display of its own, Xvfb) is started with a project
# large enough that the computation takes many seconds, the schedule window
# is opened (Ctrl+T), and File > Exit is taken while it computes. The process
# must end within BUDGET_MS of the moment the Exit key went in, and a new
# start must then get the single-instance guard.
#
# Run in a network and mount namespace of its own with a fresh /tmp, so that
# the guard and the display are this test's alone.
# Usage: ExitWhileComputingTest.sh SIM_PROGRAM [RECORDS [BUDGET_MS]]
set -uo pipefail
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
run_apart "$0" "$@" || fail "no network and mount namespace can be made here"
sim=$1 records=${2:-100000} budget_ms=${3:-1000}
for tool in Xvfb openbox xdotool xprop python3; do
    command -v "$tool" >/dev/null ||
        { echo "SKIP: $tool is missing (apt-get install xvfb openbox xdotool x11-utils python3)"; exit 77; }
done

work_folder
fail_context() {
    local file
    for file in out err out2 err2; do
        show_file "$file" "$work/$file"
    done
}
now_ms() { date +%s%3N; }

# First a record on for ten years whose toggle lasts the longest the editor
# takes (a countdown no pass runs out), then records dated around today, a
# third of them on weekdays, a quarter of them pulsing, as many as a project
# may hold: the most work the schedule window's worker can be given.
python3 - "$work/big.kmf" "$records" <<'PY'
import datetime, sys
path, count = sys.argv[1], int(sys.argv[2])
today = (datetime.datetime.now() - datetime.datetime(1899, 12, 30)).days
longest = "9999999999999.9"
out = ["".join(l + "\r\n" for l in ["1", str(today - 1), str(today + 3650), longest, "0.5",
                                     "0000000", "0", "0", longest])]
for r in range(1, count):
    day = today - 1 + r % 5
    on = "%d.%010d" % (day, (r * 7919) % 10**10)
    off = "%d.%010d" % (day + 1 + r % 3, (r * 104729) % 10**10)
    toggle = ["1.5", "0.5"] if r % 4 == 0 else ["0", "0"]
    days = "0111110" if r % 3 == 0 else "0000000"
    lines = [str(1 + r % 8), on, off, toggle[0], toggle[1], days, "0", "0", toggle[0]]
    out.append("".join(l + "\r\n" for l in lines))
open(path, "w", newline="").write("".join(out))
PY

# The program runs from a folder of its own, where its settings file goes.
mkdir "$work/app" && cp "$sim" "$work/app/tav4100-sim" || fail "cannot copy the program"

start_xvfb 1280x1024x24
export DISPLAY=$display
export QT_QPA_PLATFORM=xcb
# A window manager, so that a window can be raised and given the keyboard.
start_window_manager
unset TAV4100_BOARD_LOG

program="" second=""
at_exit 'for p in $second $program; do kill -KILL "$p" 2>/dev/null; wait "$p" 2>/dev/null; done'
"$work/app/tav4100-sim" "$work/big.kmf" >"$work/out" 2>"$work/err" &
program=$!
# The windows of the program that are shown, by the start of their title.
shown() {
    local w
    for w in $(xdotool search --pid "$program" 2>/dev/null); do
        case $(xdotool getwindowname "$w" 2>/dev/null) in "$1"*) echo "$w" ;; esac
    done
}
main=""
find_main() { main=$(shown "TAV4100 v" | head -n 1); [ -n "$main" ]; }
wait_for 300 find_main || fail "the main window did not appear"
xdotool windowactivate --sync "$main" || fail "the main window cannot be raised"
xdotool key ctrl+t
schedule_open() { [ -n "$(shown "TAV4100 Schedule")" ]; }
wait_for 100 schedule_open || fail "the schedule window did not open"
# The schedule window's worker: the pool's thread, and the CPU it has used.
worker_cpu() {
    local task total=0
    for task in /proc/"$program"/task/*; do
        case $(cat "$task/comm" 2>/dev/null) in
            "Thread (pooled)"*) total=$(( total + $(awk '{print $14 + $15}' "$task/stat") )) ;;
        esac
    done
    echo "$total"
}
# Let the first view be computed and shown; then, with File open on the main
# window, wait for the next computation (the window computes again every few
# seconds) and take Exit as soon as its worker is seen at work.
sleep 2
kill -0 "$program" 2>/dev/null || fail "the program ended before Exit"
xdotool windowactivate --sync "$main" || fail "the main window cannot be raised"
xdotool key alt+f
sleep 0.3
idle=$(worker_cpu)
computing() { [ "$(worker_cpu)" -gt "$idle" ]; }
steady() { local before=$idle; sleep 0.2; idle=$(worker_cpu); [ "$idle" -eq "$before" ]; }
# (A worker that never rests is at work all the time: Exit goes in at once.)
wait_for 50 steady
for ((i = 0; i < 300; ++i)); do
    computing && break
    sleep 0.05
done
computing || fail "the schedule window computed nothing for 15 s"
start=$(now_ms)
xdotool key x
ended() { ! kill -0 "$program" 2>/dev/null; }
# Looked at every 20 ms: the time measured is at most that much too long.
for ((i = 0; i < 1500; ++i)); do
    ended && break
    sleep 0.02
done
end=$(now_ms)
ended || fail "the program still runs $(( end - start )) ms after File > Exit"
wait "$program"
status=$?
program=""
took=$(( end - start ))
echo "ended $took ms after File > Exit, status $status"
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ "$took" -le "$budget_ms" ] || fail "the program took $took ms to end after File > Exit (budget $budget_ms ms)"

# The guard is free: a new start runs instead of being refused.
"$work/app/tav4100-sim" >"$work/out2" 2>"$work/err2" &
second=$!
sleep 2
kill -0 "$second" 2>/dev/null || fail "a new start did not run after the exit"
grep -q "already running" "$work/err2" && fail "a new start was refused"
echo "PASS"
