#!/usr/bin/env bash
# A file named on the command line of the zip's programs is that very file,
# whatever characters its name has: plain ASCII, characters of the ANSI code
# page only, or characters outside it. Beside each name lies a decoy, the name
# as the code page's best fit turns it (Windows makes "ź" a "z"), which a
# program that took its arguments from the code page would open instead. Run
# under Wine, in a prefix of its own:
#   - tav4100-sim.exe NAME opens NAME: the project, run in Timer mode from the
#     start, switches relay 2 on; the decoy would switch relay 1;
#   - tav4100-plan.exe NAME prints the passes of NAME (0x02, not 0x01);
#   - tav4100-plan.exe --picture NAME.png writes NAME.png, and no decoy.
# Usage: CommandLineNamesTest.sh SOURCE_DIR BUILD_DIR WINE
set -uo pipefail
root=$1 build=$2 wine=$3
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
# The zip must carry everything itself: none of the build's paths.
as_a_user

work_folder
unpacked_zip "$root" "$build"
fresh_prefix "$wine" "$work/prefix" || fail "no Wine prefix"
# The zip's programs show their windows on Windows' own platform: an X display
# of their own.
start_xvfb
public=$WINEPREFIX/drive_c/users/Public
board_log='C:\users\Public\board.log'
unix_board_log=$public/board.log

# what the name holds | its name | the decoy beside it | Qt's own options
# before it, which Qt takes out of the window's command line
rows=(
    "ASCII|plan|plan-decoy|"
    "code page only|Gewächshaus|Gewachshaus|"
    "outside the code page|Gewächshaus ódź|Gewächshaus ódz|"
    "outside the code page, after a Qt option|Wasserstand ęź|Wasserstand ez|-style windows"
)
for row in "${rows[@]}"; do
    IFS='|' read -r kind name decoy qt_options <<<"$row"
    rm -f "$public"/*.kmf "$public"/*.png "$unix_board_log"
    record_on 2 >"$public/$name.kmf"
    record_on 1 >"$public/$decoy.kmf"
    record_on 3 >"$public/lanes.kmf"

    # ---- the window: Timer mode, activated at start, no project of its own
    printf '1\r\n*\r\n2\r\nT\r\n' >"$app/k41.dat"
    # shellcheck disable=SC2086
    TAV4100_BOARD_LOG=$board_log start_program "$wine" tav4100-sim.exe $qt_options "C:\\users\\Public\\$name.kmf"
    switched() {
        grep -qE '^0378 0[1-9]' "$unix_board_log" 2>/dev/null || ! kill -0 "$program" 2>/dev/null
    }
    wait_for 600 switched
    said=$(grep -E '^0378 0[1-9]' "$unix_board_log" 2>/dev/null | head -n 1 | tr -d '\r')
    if [ "$said" != "0378 02" ]; then
        wrong "$kind: tav4100-sim \"$name.kmf\" switched \"$said\", not relay 2" \
            "(stderr: $(cat "$work/err"))"
    else
        echo "ok: $kind: tav4100-sim \"$name.kmf\" opened that file"
    fi
    kill -KILL "$program" 2>/dev/null
    wait "$program" 2>/dev/null
    program=""

    # ---- the plan tool
    passes=$(cd "$app" && timeout 120 "$wine" tav4100-plan.exe "C:\\users\\Public\\$name.kmf" \
        --from "2003-12-24 17:59:59" --to "2003-12-24 18:00:01" 2>&1 | tr -d '\r')
    if [ "$passes" != "2003-12-24 17:59:59.000 0x02 relay 2 ON" ]; then
        wrong "$kind: tav4100-plan \"$name.kmf\" printed \"$passes\""
    else
        echo "ok: $kind: tav4100-plan \"$name.kmf\" read that file"
    fi
    said=$(cd "$app" && timeout 120 "$wine" tav4100-plan.exe 'C:\users\Public\lanes.kmf' \
        --from "2003-12-24 17:59:59" --to "2003-12-24 18:00:01" \
        --picture "C:\\users\\Public\\$name.png" 2>&1)
    written=$(cd "$public" && ls ./*.png 2>/dev/null | tr '\n' ' ')
    if [ "$written" != "./$name.png " ]; then
        wrong "$kind: tav4100-plan --picture \"$name.png\" wrote \"$written\" ($said)"
    else
        echo "ok: $kind: tav4100-plan --picture \"$name.png\" wrote that file"
    fi
done
end_checks
