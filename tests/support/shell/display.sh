# shellcheck shell=bash
# shellcheck disable=SC2154 # $work, made by work_folder (checks.sh)
# Part of the shell test library (lib.sh): an X display of the script's own.
# Needs $work (work_folder).
#
#   start_xvfb [SCREEN]     starts an X server (Xvfb, SCREEN as WIDTHxHEIGHTxDEPTH,
#                           1024x768x24 unless given) and sets $display (":N")
#                           once it takes clients; it is ended at the exit
#   start_window_manager    starts a window manager (openbox) on $display, so
#                           that a window can be raised and given the keyboard;
#                           ready once it says it manages the screen; ended at
#                           the exit

# Ends the process $1 that the script started (by SIGTERM) and waits for it.
end_server() {
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    return 0
}

start_xvfb() {
    local screen=${1:-1024x768x24}
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.out" &
    xvfb=$!
    at_exit 'end_server "$xvfb"'
    xvfb_started() {
        [ -s "$work/display" ] && return 0
        kill -0 "$xvfb" 2>/dev/null || fail "Xvfb ended at its start: $(cat "$work/xvfb.out")"
        return 1
    }
    # A busy machine may take its time.
    wait_for 300 xvfb_started || fail "Xvfb did not start within 30 s: $(cat "$work/xvfb.out")"
    display=:$(head -n 1 "$work/display")
    rm -f "$work/xvfb.out"
}

start_window_manager() {
    DISPLAY=$display openbox >/dev/null 2>&1 &
    window_manager=$!
    at_exit 'end_server "$window_manager"'
    window_manager_up() {
        kill -0 "$window_manager" 2>/dev/null || fail "the window manager ended at its start"
        DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
    }
    wait_for 100 window_manager_up || fail "the window manager did not start within 10 s"
}
