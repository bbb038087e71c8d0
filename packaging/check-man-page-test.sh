#!/usr/bin/env bash
# The man page check against pages that leave something out: each row is a
# page, and whether the check must pass it, for one program's --help.
# Usage: check-man-page-test.sh check-man-page.sh
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/program" <<'PROGRAM'
#!/bin/sh
cat <<'HELP'
usage: demo FILE [--lpt 1|2|3] [--log-every-write]
  -h, --help     print this help and exit
Exit status: 0 stopped; 2 bad arguments,
3 a record could not be read.
HELP
PROGRAM
chmod +x "$work/program"

page() {  # page OPTIONS-LINES STATUS-LINES: a page with these items
    printf '.TH DEMO 1\n.SH NAME\ndemo \\- a demo\n.SH OPTIONS\n%b.SH EXIT STATUS\n%b.SH SEE ALSO\nsee section 3\n' "$1" "$2"
}
all_options='.TP\n.B \\-\\-lpt\nthe port\n.TP\n.B \\-\\-log\\-every\\-write\nall\n.TP\n.BR \\-h ", " \\-\\-help\nhelp\n'
all_statuses='.TP\n.B 0\nstopped\n.TP\n.B 2\nbad\n.TP\n.B 3\nrecord\n'

# name | options | statuses | expected (pass, or fail naming what is missing)
rows=(
    "complete|$all_options|$all_statuses|pass|"
    "an option left out|${all_options//.TP\\n.B \\\\-\\\\-log\\\\-every\\\\-write\\nall\\n/}|$all_statuses|fail"
    "an option only as part of a longer one|.TP\n.B \\\\-\\\\-lpt\\\\-x\n.TP\n.B \\\\-\\\\-log\\\\-every\\\\-write\n.BR \\\\-h \", \" \\\\-\\\\-help\n|$all_statuses|fail"
    "a status left out of EXIT STATUS (named elsewhere)|$all_options|.TP\n.B 0\nstopped\n.TP\n.B 2\nbad\n|fail|exit status 3 "
    "a status only as part of a longer number|$all_options|.TP\n.B 0\nstopped\n.TP\n.B 2\nbad\n.TP\n.B 31\nx\n|fail|exit status 3 "
)

failures=0
for row in "${rows[@]}"; do
    IFS='|' read -r name options statuses expected named <<<"$row"
    page "$options" "$statuses" >"$work/demo.1"
    if "$check" "$work/program" "$work/demo.1" >"$work/out.txt" 2>&1; then got=pass; else got=fail; fi
    if [ "$got" = "$expected" ] && { [ -z "$named" ] || grep -qF -- "$named" "$work/out.txt"; }; then
        echo "ok: $name ($got)"
    else
        echo "WRONG: $name: the check said $got, should $expected${named:+ naming \"$named\"}"
        cat "$work/out.txt"
        failures=$((failures + 1))
    fi
done
exit "$failures"
