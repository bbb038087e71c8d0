#!/usr/bin/env bash
# The Windows zip, unpacked into a fresh folder, started under Wine on an X
# display of its own (Xvfb) with the test driver LPTIODRV installed and stopped,
# as drivers.txt has the user install it. The main window must show with its
# title, the program must start the driver and write to LPT1 (0x378, the base
# the port falls back to when the driver maps no table, which under Wine it
# cannot), and a close request (WM_CLOSE, as taskkill without /F sends it)
# must close it in order: 0 written, the driver's device closed and the
# driver stopped again, the settings file written, exit status 0.
#
# Nothing reads the status bar from outside the program: where the screenshot
# tool (ImageMagick's import) is there, the window is saved as
# BUILD/tav4100-under-wine.png for a look at the port panel.
#
# Usage: ZipStartTest.sh SOURCE_DIR BUILD_DIR WINE WINEPREFIX DRIVER.SYS
set -uo pipefail
root=$1 build=$2 wine=$3 driver=$5
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
# The zip must carry everything itself: none of the build's paths.
as_a_user
export WINEPREFIX=$4

work_folder
fail_context() {
    show_file "program out" "$work/out"
    show_file "program err" "$work/err"
    show_file driver "${driver_log:-}"
}

unpacked_zip "$root" "$build"
# The version information the program file carries (UTF-16 in its resources).
strings -el "$app/tav4100.exe" >"$work/strings"
grep -qxF '1.61203.0.0 (v161203)' "$work/strings" || fail "tav4100.exe has no version information"

start_xvfb
install_test_driver "$wine" "$driver"

start_program "$wine" tav4100.exe

window_shown() {
    kill -0 "$program" 2>/dev/null || fail "the program ended at start-up"
    xwininfo -display "$display" -root -tree 2>/dev/null | grep -qF '"TAV4100 v161203  "'
}
wait_for 600 window_shown || fail "no window titled \"TAV4100 v161203  \" within 60 s"
driver_opened() { grep -qx 'map 00000408 6' "$driver_log" 2>/dev/null; }
wait_for 300 driver_opened || fail "the program did not open the driver"
"$wine" sc query LPTIODRV 2>/dev/null | grep -q 'RUNNING' || fail "the driver does not run"
if command -v import >/dev/null && import -version >/dev/null 2>&1; then
    sleep 1 # the first paint
    window=$(xwininfo -display "$display" -root -tree | grep -F '"TAV4100 v161203  "' | awk '{print $1; exit}')
    import -display "$display" -window "$window" "$build/tav4100-under-wine.png" 2>/dev/null
fi

"$wine" taskkill /IM tav4100.exe >/dev/null 2>&1 || fail "taskkill found no window to close"
ended() { ! kill -0 "$program" 2>/dev/null; }
wait_for 300 ended || fail "the program did not close within 30 s"
wait "$program"
status=$?
program=""
[ "$status" -eq 0 ] || fail "exit status $status"

# The driver's view of the run: the last byte written is 0, then the table
# is released, the device closed and the driver stopped again, as it was found.
mapfile -t lines <"$driver_log"
last_write=$(grep '^write ' "$driver_log" | tail -n 1)
[ "$last_write" = "write 0378 00" ] || fail "the last write is \"$last_write\", not 0 to 0x378"
tail=$(printf '%s\n' "${lines[@]: -3}")
[ "$tail" = $'unmap 00000000 6\nclose\nunload' ] || fail "the close did not end with the release, the close and the unload"
[ "${lines[0]}" = "load" ] && [ "${lines[1]}" = "open" ] || fail "the program did not start the driver itself"
"$wine" sc query LPTIODRV 2>/dev/null | grep -q 'STOPPED' || fail "the driver was not left stopped"
[ -s "$app/k41.dat" ] || fail "no settings file k41.dat beside the program"
port=$(head -n 1 "$app/k41.dat" | tr -d '\r')
[ "$port" = "1" ] || fail "the settings file names LPT \"$port\", not LPT1"
echo "ok: window shown, driver started, $(grep -c '^write ' "$driver_log") writes, closed in order"
