#!/usr/bin/env bash
# Checks a program's man page against its --help: every option --help names
# (--word, or -w) is on the page, and every exit status the help's "Exit
# status" part gives is in the page's EXIT STATUS section. Prints what is
# missing; the status is 0 when nothing is.
# Usage: check-man-page.sh PROGRAM PAGE.1
set -euo pipefail
program=$1
page=$2

# No display: the window programs answer --help without one.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help)
# The page as a reader sees it, on long lines and without hyphenation.
text=$(groff -man -Tascii -P-bcou -rLL=400n -rHY=0 "$page" 2>/dev/null)

# Options: a dash or two, a letter, then letters, digits and dashes, standing
# on their own (not the middle of "read-only").
options=$(grep -oE '(^|[][ ,(|])--?[A-Za-z][A-Za-z0-9-]*' <<<"$help" |
    sed -E 's/^[][ ,(|]//' | sort -u)
# Exit statuses: the pieces of the help's "Exit status" part, split at commas
# and semicolons and at line ends, that begin with a number.
statuses=$(awk 'tolower($0) ~ /exit status/ { on = 1; sub(/.*[Ee]xit [Ss]tatus(es)?:?/, "") } on' <<<"$help" |
    tr ',;' '\n' | sed -nE 's/^[[:space:]]*([0-9]+)([^0-9.].*)?$/\1/p' | sort -un)
# The page's EXIT STATUS section: up to the next heading, a line at column 0.
section=$(awk '/^EXIT STATUS/ { on = 1; next } on && /^[A-Z]/ { on = 0 } on' <<<"$text")

missing=0
if [ -z "$options" ]; then
    echo "$program --help names no option"
    missing=1
fi
for option in $options; do
    if ! grep -qE -- "(^|[^A-Za-z0-9-])${option}([^A-Za-z0-9-]|$)" <<<"$text"; then
        echo "$page lacks the option $option that $program --help gives"
        missing=1
    fi
done
if [ -z "$statuses" ]; then
    echo "$program --help gives no exit status"
    missing=1
fi
for status in $statuses; do
    if ! grep -qE -- "(^|[^0-9.])${status}([^0-9.]|$)" <<<"$section"; then
        echo "$page lacks the exit status $status in EXIT STATUS that $program --help gives"
        missing=1
    fi
done
[ "$missing" -eq 0 ] && echo "$page gives every option and exit status of $program --help:" \
    "${options//$'\n'/ } / ${statuses//$'\n'/ }"
exit "$missing"
