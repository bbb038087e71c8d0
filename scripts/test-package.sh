#!/usr/bin/env bash
# Builds the Debian package and checks it as installed: lintian finds no error;
# unpacked into a temporary root, the installed tav4100-run runs a sample
# project on the simulated board for a few seconds and switches as the
# installed tav4100-plan says; the systemd unit passes systemd-analyze verify,
# and its command line, run as an unprivileged user in group lp, does the same.
# Usage: scripts/test-package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

passed=0
failed=0
check() {  # check NAME COMMAND...: runs the command, counts and tells the result
    local name=$1
    shift
    if "$@"; then
        echo "package check passed: $name"
        passed=$((passed + 1))
    else
        echo "package check FAILED: $name"
        failed=$((failed + 1))
    fi
}

deb=$("$root/scripts/package.sh" | tail -n 1)
echo "package: $deb"

no_lintian_errors() {
    lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
    cat "$work/lintian.txt"
    ! grep -q '^E:' "$work/lintian.txt"
}
check "lintian reports no error" no_lintian_errors

installed=$work/root
dpkg-deb -x "$deb" "$installed"

# A project on relays 1 and 2 that starts switching two whole seconds from now:
# relay 1 on for 3.3 s, relay 2 on for 2 s from 0.5 s later, pulsing 0.8 s on
# and 0.8 s off. Moments are days since 30 December 1899, local time.
make_project() {
    local now offset sign
    now=$(date +%s)
    offset=$(date +%z)
    sign=${offset:0:1}
    offset=$((10#${offset:1:2} * 3600 + 10#${offset:3:2} * 60))
    [ "$sign" = "-" ] && offset=$((-offset))
    start=$((now + 2))
    awk -v t="$start" -v o="$offset" '
        function day(s) { return sprintf("%.15g", (s + o) / 86400 + 25569) }
        BEGIN {
            ORS = "\r\n"
            print 1; print day(t); print day(t + 3.3); print 0; print 0
            print "0000000"; print 0; print 0; print 0
            print 2; print day(t + 0.5); print day(t + 2.5); print "0.8"; print "0.8"
            print "0000000"; print 0; print 0; print 0
        }' >"$1"
}

# Compares the switch lines of a run (`date time byte ...`, the stop's last
# write left out) with the plan's (`date time byte`): the same bytes in the same
# order, each at most one tick early and less than a second late.
same_switches() {
    local run=$1 plan=$2
    grep -E '^[0-9-]+ [0-9:.]+ 0x[0-9A-F]{2}( |$)' "$run" | sed '$d' | cut -d' ' -f1-3 >"$work/run.switches"
    echo "run:"; cat "$work/run.switches"; echo "plan:"; cat "$plan"
    [ -s "$plan" ] || return 1
    [ "$(cut -d' ' -f3 "$work/run.switches")" = "$(cut -d' ' -f3 "$plan")" ] || return 1
    paste -d' ' "$work/run.switches" "$plan" | awk '
        function secs(t, p) { split(t, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
        { late = secs($2) - secs($5); if (late < -43200) late += 86400
          if (late <= -0.1 || late >= 1.0) { print "off by " late " s: " $0; bad = 1 } }
        END { exit bad }'
}

# Runs a command apart from copies of the program running elsewhere on the
# machine for the same user (the guard holds per user): where root may, in a
# network namespace and with a lock folder of its own for user id $1.
apart() {
    local uid=$1
    shift
    if [ "$(id -u)" -eq 0 ] && unshare --net --mount true 2>/dev/null; then
        unshare --net --mount -- sh -c 'd=/tmp/tav4100-$0 && mkdir -p "$d" &&
            mount -t tmpfs -o "mode=0700,uid=$0" tmpfs "$d" && exec "$@"' "$uid" "$@"
    else
        "$@"
    fi
}

plan_for() {  # plan_for PROJECT OUT: what the installed plan says for the project's span
    "$installed/usr/bin/tav4100-plan" "$1" --mode 2 \
        --from "$(date -d "@$((start - 1))" '+%F %T')" --to "$(date -d "@$((start + 5))" '+%F %T')" >"$2"
}

runs_as_planned() {
    make_project "$work/sample.kmf"
    apart "$(id -u)" timeout --preserve-status -s TERM 8 \
        "$installed/usr/bin/tav4100-run" "$work/sample.kmf" --simulated >"$work/run.log" 2>&1 || return 1
    plan_for "$work/sample.kmf" "$work/plan.txt" || return 1
    same_switches "$work/run.log" "$work/plan.txt"
}
check "installed tav4100-run --simulated switches as tav4100-plan says" runs_as_planned

# The unit as installed, pointed at the unpacked root, for the instance
# "sample": /etc/tav4100/sample.kmf with --simulated from /etc/default/tav4100.
units=$work/units
mkdir -p "$units" "$installed/etc/tav4100" "$installed/etc/default"
echo 'TAV4100_RUN_OPTIONS=--simulated' >"$installed/etc/default/tav4100"
sed -e "s|/usr/bin/tav4100-run|$installed/usr/bin/tav4100-run|" -e "s|=-/etc/|=-$installed/etc/|" \
    -e "s| /etc/| $installed/etc/|" \
    "$installed/usr/lib/systemd/system/tav4100-run@.service" >"$units/tav4100-run@.service"

unit_verifies() {
    (cd "$units" && MANPATH=$installed/usr/share/man SYSTEMD_UNIT_PATH=$units: \
        systemd-analyze verify tav4100-run@sample.service)
}
check "systemd-analyze verify tav4100-run@sample.service" unit_verifies

# The unit's command line with its instance and environment, run as nobody in
# group lp, as the service would run it.
unit_command_runs() {
    make_project "$installed/etc/tav4100/sample.kmf"
    chmod 644 "$installed/etc/tav4100/sample.kmf"
    local command
    command=$(sed -n 's/^ExecStart=//p' "$units/tav4100-run@.service")
    command=${command//%i/sample}
    # shellcheck disable=SC1091
    TAV4100_RUN_OPTIONS=$(. "$installed/etc/default/tav4100" && echo "$TAV4100_RUN_OPTIONS")
    command=${command//\$TAV4100_RUN_OPTIONS/$TAV4100_RUN_OPTIONS}
    # shellcheck disable=SC2086
    apart "$(id -u nobody)" timeout --preserve-status -s TERM 8 \
        setpriv --reuid=nobody --regid=nogroup --groups=lp \
        $command >"$work/unit.log" 2>&1 || { cat "$work/unit.log"; return 1; }
    plan_for "$installed/etc/tav4100/sample.kmf" "$work/unit-plan.txt" || return 1
    same_switches "$work/unit.log" "$work/unit-plan.txt"
}
check "the unit's command as nobody in group lp switches as planned" unit_command_runs

echo "package checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
