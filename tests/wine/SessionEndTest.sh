#!/usr/bin/env bash
# The end of the Windows session while the zip's program runs: started under
# Wine, in a prefix of its own, on an X display of its own (Xvfb) with the test
# driver LPTIODRV installed and stopped, a project that switches relay 1 on,
# Timer mode and Auto Active from k41.dat; then "wineboot --end-session" sends
# WM_QUERYENDSESSION and WM_ENDSESSION to every window, as a logoff does. The
# program must switch the relays off (0 written last), write k41.dat again
# (the mode kept), leave the driver as it found it (closed, stopped) and end
# with status 0. With unsaved records it asks about them, and before it asks,
# the relays are off and the records and the settings are on the disk: a
# process ended while the question is up (Windows' "Sign out anyway") leaves
# the board at 0, the records in k41-unsaved.kmf and k41.dat written.
# Usage: SessionEndTest.sh SOURCE_DIR BUILD_DIR WINE DRIVER.SYS
set -uo pipefail
root=$1 build=$2 wine=$3 driver=$4
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
as_a_user

work_folder
fail_context() {
    local file
    for file in out err wineboot; do
        show_file "$file" "$work/$file"
    done
    show_file driver "${driver_log:-}"
}
fresh_prefix "$wine" "$work/prefix" || fail "no Wine prefix"
project_unix=$WINEPREFIX/drive_c/users/Public/session-on.kmf
at_exit 'rm -f "$project_unix"'

unpacked_zip "$root" "$build"
start_xvfb
install_test_driver "$wine" "$driver"

# Relay 1 on all this century; Timer mode (2), activated at start.
record_on 1 >"$project_unix"
settings=$'1\r\nC:\\users\\Public\\session-on.kmf\r\n2\r\nT\r\n'
printf '%s' "$settings" >"$work/settings"
cp "$work/settings" "$app/k41.dat"

start_program "$wine" tav4100.exe
relay_on() {
    kill -0 "$program" 2>/dev/null || fail "the program ended at start-up"
    grep -qx 'write 0378 01' "$driver_log" 2>/dev/null
}
wait_for 600 relay_on || fail "the program did not switch relay 1 on within 60 s"
rm -f "$app/k41.dat"

DISPLAY=$display timeout 120 "$wine" wineboot --end-session >"$work/wineboot" 2>&1 ||
    fail "wineboot --end-session failed"
ended() { ! kill -0 "$program" 2>/dev/null; }
wait_for 300 ended || fail "the program did not end within 30 s of the end of the session"
# Windows ends the process once its windows have answered WM_ENDSESSION, as
# wineboot does: how it ended says nothing.
wait "$program"
program=""

last_write=$(grep '^write ' "$driver_log" | tail -n 1)
[ "$last_write" = "write 0378 00" ] || fail "the last write is \"$last_write\", not 0 to 0x378"
mapfile -t lines <"$driver_log"
tail=$(printf '%s\n' "${lines[@]: -3}")
[ "$tail" = $'unmap 00000000 6\nclose\nunload' ] || fail "the driver was not closed and unloaded at the end"
"$wine" sc query LPTIODRV 2>/dev/null | grep -q 'STOPPED' || fail "the driver was not left stopped"
[ -f "$app/k41.dat" ] || fail "k41.dat was not written at the end of the session"
cmp -s "$app/k41.dat" "$work/settings" || fail "k41.dat holds \"$(cat -A "$app/k41.dat")\", not the settings of the run"
[ -e "$app/k41-unsaved.kmf" ] && fail "a recovery file with nothing unsaved"

# ---- unsaved records
confirm_window() {
    xwininfo -display "$display" -root -tree 2>/dev/null | grep -F '"Confirm": ("tav4100.exe"' |
        awk '{print $1; exit}'
}
confirm_shown() { [ -n "$(confirm_window)" ]; }
# Clicks the second button from the right of the box: Yes of Yes/No, No of
# Yes/No/Cancel.
click_second_from_right() {
    local window=$1 geometry x y w h
    geometry=$(xwininfo -display "$display" -id "$window")
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")
    w=$(sed -n 's/.*Width: *//p' <<<"$geometry")
    h=$(sed -n 's/.*Height: *//p' <<<"$geometry")
    DISPLAY=$display xdotool mousemove $((x + w - 130)) $((y + h - 23)) click 1
}
box_gone() { [ "$(confirm_window)" != "$1" ]; }
# Clicks until that box is gone: on a busy machine Wine may show a box before
# it takes clicks, and a click it never saw is made again (at most five times,
# each given 10 s); a box that stays after every click fails.
answer_second_from_right() {
    local window=$1
    for _ in 1 2 3 4 5; do
        click_second_from_right "$window"
        wait_for 100 box_gone "$window" && return 0
    done
    return 1
}
# The records kept from an earlier run are offered at the start: taken back
# (Yes).
take_kept_records() {
    wait_for 600 confirm_shown || fail "the kept records were not offered at the start"
    answer_second_from_right "$(confirm_window)" || fail "the offer of the kept records did not take the click"
}

printf '1\r\n*\r\n3\r\nF\r\n' >"$work/settings"
cp "$work/settings" "$app/k41.dat"
record_on 2 >"$app/k41-unsaved.kmf"
start_program "$wine" tav4100.exe
take_kept_records
[ -e "$app/k41-unsaved.kmf" ] && fail "the recovery file is left after its offer"
rm -f "$app/k41.dat"

(DISPLAY=$display timeout 120 "$wine" wineboot --end-session >"$work/wineboot" 2>&1) &
session_end=$!
wait_for 300 confirm_shown || fail "no question about the unsaved records at the end of the session"
question=$(confirm_window)
answer_second_from_right "$question" || fail "the question at the end of the session did not take the click"
wait_for 300 ended || fail "the program did not end within 30 s of the answer No"
wait "$program"
program=""
wait "$session_end"
[ -f "$app/k41.dat" ] || fail "k41.dat was not written after the question"
cmp -s "$app/k41.dat" "$work/settings" || fail "k41.dat holds \"$(cat -A "$app/k41.dat")\" after the question"
[ -e "$app/k41-unsaved.kmf" ] && fail "a recovery file after the answer No"

# ---- a session end whose question is never answered: the process is ended
# while the question is up
record_on 1 >"$project_unix"
printf '%s' "$settings" >"$work/settings"
cp "$work/settings" "$app/k41.dat"
record_on 2 >"$work/kept"
cp "$work/kept" "$app/k41-unsaved.kmf"
start_program "$wine" tav4100.exe
# The kept records (relay 2) are taken back, unsaved, and run at once.
take_kept_records
relay_2_on() {
    kill -0 "$program" 2>/dev/null || fail "the program ended at start-up"
    grep '^write ' "$driver_log" 2>/dev/null | tail -n 1 | grep -qx 'write 0378 02'
}
wait_for 600 relay_2_on || fail "the taken-back records did not switch relay 2 on within 60 s"
rm -f "$app/k41.dat" "$app/k41-unsaved.kmf"

(DISPLAY=$display timeout 120 "$wine" wineboot --end-session >"$work/wineboot" 2>&1) &
session_end=$!
wait_for 300 confirm_shown || fail "no question about the unsaved records at the end of the session"
# What the process leaves behind if it is ended now.
left_behind() {
    local when=$1 last_write
    last_write=$(grep '^write ' "$driver_log" | tail -n 1)
    [ "$last_write" = "write 0378 00" ] || fail "$when: the last write is \"$last_write\", not 0 to 0x378"
    [ -f "$app/k41-unsaved.kmf" ] || fail "$when: no k41-unsaved.kmf"
    cmp -s "$app/k41-unsaved.kmf" "$work/kept" ||
        fail "$when: k41-unsaved.kmf holds \"$(cat -A "$app/k41-unsaved.kmf")\""
    cmp -s "$app/k41.dat" "$work/settings" ||
        fail "$when: k41.dat holds \"$(cat -A "$app/k41.dat" 2>&1)\", not the settings of the run"
}
left_behind "while the question is up"
kill -KILL "$program"
wait "$program"
program=""
left_behind "after the process was ended"
wait "$session_end"

echo "ok: relays off, k41.dat written, the driver stopped again at the end of the session;" \
    "unsaved records offered at the start and asked about at the end; before the question" \
    "the board was at 0 and k41-unsaved.kmf and k41.dat were written, and a process ended" \
    "then left them so"
