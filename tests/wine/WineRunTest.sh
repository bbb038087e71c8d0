#!/usr/bin/env bash
# cmake/wine-run.sh against a fake Wine: a start that Wine itself fails is tried
# again and reported with what Wine said; a program's own failure is never run
# again, and its status stands.
# Usage: WineRunTest.sh PATH/TO/wine-run.sh
set -uo pipefail
runner=$1
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
work_folder

# The fake loader: the first $FAKE_START_FAILURES calls fail the way Wine's
# loader does (its message on stderr, status 53 = c0000135 & 0xff, no output);
# later calls "run" the program: print $FAKE_OUTPUT, then exit $FAKE_STATUS.
cat >"$work/wine" <<'FAKE'
#!/usr/bin/env bash
calls=$(( $(cat "$FAKE_CALLS" 2>/dev/null || echo 0) + 1 ))
echo "$calls" >"$FAKE_CALLS"
if [ "$calls" -le "$FAKE_START_FAILURES" ]; then
    echo "$FAKE_WINE_SAYS" >&2
    exit 53
fi
[ -n "$FAKE_OUTPUT" ] && echo "$FAKE_OUTPUT"
[ -n "$FAKE_ERROR" ] && echo "$FAKE_ERROR" >&2
exit "$FAKE_STATUS"
FAKE
chmod +x "$work/wine"

# name | start failures | what Wine says | program output | program stderr | program status |
#   expected status | expected calls | expected in stderr ("" = no retry notice)
cases=(
    "runs at once|0|-|[  PASSED  ] 1 test.||0|0|1|"
    "Wine fails once, then the program passes|1|wine: could not load kernel32.dll, status c0000135|[  PASSED  ] 1 test.||0|0|2|could not load kernel32.dll"
    "a DLL that does not initialise, twice|2|0024:err:module:LdrInitializeThunk Main exe initialization for L\"t.exe\" failed, status c0000142|ok||0|0|3|Main exe initialization"
    "Wine cannot make the first thread, once|1|err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018|[  PASSED  ] 1 test.||0|0|2|failed to map the shared user data"
    "Wine never starts it: three tries, its status|5|wine: could not load kernel32.dll, status c0000135|||0|53|3|failed to start t.exe 3 times"
    "the program's own failure is not run again|0|-|[  FAILED  ] 1 test.||1|1|1|"
    "a failure without output and without Wine's words is the program's|0|-||assertion failed|1|1|1|"
    "status 53 from a program that ran is its own|0|-|53 failures||53|53|1|"
    "Wine's words from a program that ran do not make a retry|0|-|started|0024:err:module:something|3|3|1|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name start_failures says output error status want_status want_calls want_notice <<<"$row"
    rm -f "$work/calls"
    FAKE_CALLS=$work/calls FAKE_START_FAILURES=$start_failures FAKE_WINE_SAYS=$says \
        FAKE_OUTPUT=$output FAKE_ERROR=$error FAKE_STATUS=$status \
        TAV_WINE=$work/wine TAV_WINE_RETRY_PAUSE=0 \
        "$runner" t.exe --arg >"$work/stdout" 2>"$work/stderr"
    got_status=$?
    got_calls=$(cat "$work/calls")
    problem=""
    [ "$got_status" = "$want_status" ] || problem+=" status $got_status, not $want_status;"
    [ "$got_calls" = "$want_calls" ] || problem+=" $got_calls calls of Wine, not $want_calls;"
    if [ -n "$output" ] && [ "$(cat "$work/stdout")" != "$output" ]; then
        problem+=" the program's output was lost;"
    fi
    if [ -n "$want_notice" ]; then
        grep -qF "$want_notice" "$work/stderr" || problem+=" stderr lacks \"$want_notice\";"
    elif grep -q 'wine-run:' "$work/stderr"; then
        problem+=" a retry notice where none belongs;"
    fi
    if [ -n "$problem" ]; then
        wrong "$name:$problem"
        show_file stderr "$work/stderr"
    else
        echo "ok: $name"
    fi
done
end_checks
