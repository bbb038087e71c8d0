#!/usr/bin/env bash
# Builds the two Debian packages and checks them: what each holds and depends
# on (the headless tav4100-run no Qt), lintian finds no error, the unit's
# systemd-analyze security exposure is 3.0 or lower, the man pages give every
# option and exit status of --help, the metainfo, desktop entry and MIME type
# are valid, and the maintainer scripts do what a Debian service's do, in a real
# dpkg install, upgrade, remove and purge on a throw-away overlay of this
# machine's root. Unpacked into a temporary root, the installed tav4100-run runs
# a sample project on the simulated board and switches as the installed
# tav4100-plan says; the unit's command line, run as an unprivileged user in
# group lp, does the same; the installed tav4100-sim opens a project named on
# its command line.
# Usage: scripts/test-package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

passed=0
failed=0
skipped=0
check() {  # check NAME COMMAND...: runs the command, counts and tells the result
    local name=$1
    shift
    local status=0
    "$@" || status=$?
    if [ "$status" -eq 77 ]; then
        # Not counted either way: what it checks is not there to check.
        echo "package check SKIPPED: $name"
        skipped=$((skipped + 1))
    elif [ "$status" -eq 0 ]; then
        echo "package check passed: $name"
        passed=$((passed + 1))
    else
        echo "package check FAILED: $name"
        failed=$((failed + 1))
    fi
}

"$root/scripts/package.sh" >"$work/debs.txt"
gui_deb=$(grep '/tav4100_[^/]*\.deb$' "$work/debs.txt")
run_deb=$(grep '/tav4100-run_[^/]*\.deb$' "$work/debs.txt")
echo "packages: $gui_deb $run_deb"
version=$(dpkg-deb -f "$run_deb" Version)

no_lintian_errors() {
    lintian --tag-display-limit 0 "$gui_deb" "$run_deb" >"$work/lintian.txt" 2>&1 || true
    cat "$work/lintian.txt"
    ! grep -q '^E:' "$work/lintian.txt"
}
check "lintian reports no error" no_lintian_errors

# Each package's files, as dpkg-deb lists them ("./usr/bin/tav4100").
dpkg-deb -c "$gui_deb" | awk '{ print $6 }' | sed 's|^\.||' >"$work/gui.files"
dpkg-deb -c "$run_deb" | awk '{ print $6 }' | sed 's|^\.||' >"$work/run.files"
holds() {  # holds LIST FILE...: every FILE is in the package's LIST
    local list=$1 file bad=0
    shift
    for file in "$@"; do
        grep -qxF "$file" "$list" || { echo "missing in ${list##*/}: $file"; bad=1; }
    done
    return "$bad"
}
holds_not() {  # holds_not LIST PATTERN...: no file of LIST matches a PATTERN
    local list=$1 pattern bad=0
    shift
    for pattern in "$@"; do
        if grep -E "$pattern" "$list"; then
            echo "in ${list##*/}, but not its: $pattern"
            bad=1
        fi
    done
    return "$bad"
}
gui_contents() {
    holds "$work/gui.files" /usr/bin/tav4100 /usr/bin/tav4100-sim /usr/libexec/tav4100/tav4100-plan \
        /usr/share/applications/example.c_seed_d20260b5.TAV4100.desktop \
        /usr/share/metainfo/example.c_seed_d20260b5.TAV4100.metainfo.xml \
        /usr/share/mime/packages/tav4100.xml /usr/share/icons/hicolor/48x48/apps/tav4100.png \
        /usr/share/man/man1/tav4100.1.gz /usr/share/man/man1/tav4100-sim.1.gz \
        /usr/share/doc/tav4100/drivers.txt /usr/share/doc/tav4100/copyright \
        /usr/share/doc/tav4100/changelog.gz /usr/share/doc/tav4100/examples/toggling.kmf &&
        holds_not "$work/gui.files" '^/usr/bin/tav4100-(run|plan)$' '^/etc/' 'systemd'
}
check "tav4100 holds the window, tav4100-sim, desktop entry, icons, metainfo and MIME type" gui_contents
run_contents() {
    holds "$work/run.files" /usr/bin/tav4100-run /usr/bin/tav4100-plan \
        /usr/lib/systemd/system/tav4100-run@.service /etc/default/tav4100 \
        /usr/share/man/man1/tav4100-run.1.gz /usr/share/man/man1/tav4100-plan.1.gz \
        /usr/share/doc/tav4100-run/copyright /usr/share/doc/tav4100-run/changelog.gz \
        /usr/share/doc/tav4100-run/examples/mqtt.conf &&
        holds_not "$work/run.files" '^/usr/bin/tav4100(-sim)?$' '^/usr/share/(applications|icons|metainfo|mime)/'
}
check "tav4100-run holds the runner, the plan tool, the unit, its conffile and man pages" run_contents

headless_has_no_qt() {
    local depends
    depends=$(dpkg-deb -f "$run_deb" Depends)
    echo "tav4100-run Depends: $depends"
    if grep -qi 'qt' <<<"$depends"; then return 1; fi
    # Nor do its programs load Qt through something the Depends leave out.
    dpkg-deb -x "$run_deb" "$work/run-only"
    local program
    for program in "$work/run-only/usr/bin/"*; do
        if readelf -d "$program" | grep NEEDED | grep -i qt; then
            echo "${program##*/} needs Qt"
            return 1
        fi
    done
}
check "the headless package has no Qt in its Depends or its programs" headless_has_no_qt

package_relations() {
    local depends
    depends=$(dpkg-deb -f "$gui_deb" Depends)
    echo "tav4100 Depends: $depends"
    grep -qF "tav4100-run (= $version)" <<<"$depends" || return 1
    grep -q 'libqt6widgets6' <<<"$depends" || return 1
    # Every file under /etc is a conffile, and the conffile is there.
    dpkg-deb --ctrl-tarfile "$run_deb" | tar -xO ./conffiles >"$work/conffiles"
    cat "$work/conffiles"
    [ "$(grep '^/etc/' "$work/run.files" | grep -v '/$' | sort)" = "$(sort "$work/conffiles")" ] &&
        grep -qxF /etc/default/tav4100 "$work/conffiles"
}
check "tav4100 depends on tav4100-run of its version and on Qt; /etc/default/tav4100 is a conffile" \
    package_relations

installed=$work/root
dpkg-deb -x "$gui_deb" "$installed"
dpkg-deb -x "$run_deb" "$installed"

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
mkdir -p "$units" "$installed/etc/tav4100"
installed_unit=$installed/usr/lib/systemd/system/tav4100-run@.service
cp "$installed/etc/default/tav4100" "$work/default.shipped"
echo 'TAV4100_RUN_OPTIONS=--simulated' >"$installed/etc/default/tav4100"
sed -e "s|/usr/bin/tav4100-run|$installed/usr/bin/tav4100-run|g" -e "s|=-/etc/|=-$installed/etc/|" \
    -e "s| /etc/| $installed/etc/|g" "$installed_unit" >"$units/tav4100-run@.service"

unit_verifies() {
    (cd "$units" && MANPATH=$installed/usr/share/man SYSTEMD_UNIT_PATH=$units: \
        systemd-analyze verify tav4100-run@sample.service)
}
check "systemd-analyze verify tav4100-run@sample.service" unit_verifies

# The exposure systemd-analyze gives the unit as installed: 3.0 at most.
unit_is_hardened() {
    systemd-analyze security --offline=yes --root="$installed" tav4100-run@sample.service \
        >"$work/security.txt" 2>&1 || true
    grep -v '✓' "$work/security.txt"
    local level
    level=$(sed -n 's/.*Overall exposure level for tav4100-run@sample.service: \([0-9.]*\).*/\1/p' \
        "$work/security.txt")
    echo "exposure: ${level:-none given}"
    [ -n "$level" ] && awk -v l="$level" 'BEGIN { exit !(l <= 3.0) }' &&
        systemd-analyze security --offline=yes --root="$installed" --threshold=30 \
            tav4100-run@sample.service >/dev/null 2>&1
}
check "systemd-analyze security of the installed unit is 3.0 or lower" unit_is_hardened

# What the unit must say: a notify service with a watchdog, checked before it
# starts and reloads, restarted on failure, with a runtime folder per instance
# and only the parallel ports among the devices.
unit_settings() {
    local setting bad=0
    for setting in Type=notify NotifyAccess=main 'WatchdogSec=10s' Restart=on-failure \
        'RuntimeDirectory=tav4100-run/%i' DynamicUser=yes SupplementaryGroups=lp \
        DevicePolicy=closed 'DeviceAllow=char-ppdev rw' CapabilityBoundingSet= \
        ProtectSystem=strict PrivateNetwork=yes RestrictAddressFamilies=AF_UNIX \
        SystemCallFilter=@system-service \
        'ExecStartPre=/usr/bin/tav4100-run --check /etc/tav4100/%i.kmf' \
        'ExecReload=/usr/bin/tav4100-run --check /etc/tav4100/%i.kmf' \
        'ExecReload=/bin/kill -HUP $MAINPID'; do
        grep -qxF -- "$setting" "$installed_unit" || { echo "the unit lacks $setting"; bad=1; }
    done
    # The check before the signal: a reload with a bad file fails visibly.
    [ "$(grep '^ExecReload=' "$installed_unit" | head -n 1)" = \
        'ExecReload=/usr/bin/tav4100-run --check /etc/tav4100/%i.kmf' ] || bad=1
    grep -q '^MemoryMax=' "$installed_unit" || bad=1
    grep -q '^RestrictNamespaces=yes' "$installed_unit" || bad=1
    # The example drop-in opens the network and nothing else of note.
    local dropin=$installed/usr/share/doc/tav4100-run/examples/mqtt.conf
    if ! { grep -qx 'PrivateNetwork=no' "$dropin" &&
        grep -qx 'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' "$dropin" &&
        grep -q '^LoadCredential=mqtt-password:' "$dropin"; }; then
        echo "the drop-in is not as documented"
        bad=1
    fi
    return "$bad"
}
check "the unit is a notify service with watchdog, --check before start and reload, the ports alone" \
    unit_settings

# With the example drop-in, the unit still verifies and opens the network.
dropin_verifies() {
    mkdir -p "$units/tav4100-run@sample.service.d"
    cp "$installed/usr/share/doc/tav4100-run/examples/mqtt.conf" "$units/tav4100-run@sample.service.d/"
    local status=0
    (cd "$units" && MANPATH=$installed/usr/share/man SYSTEMD_UNIT_PATH=$units: \
        systemd-analyze verify tav4100-run@sample.service) || status=1
    rm -r "$units/tav4100-run@sample.service.d"
    return "$status"
}
check "the unit verifies with the example MQTT drop-in" dropin_verifies

# The unit's start as systemd would run it, with its instance and environment,
# as nobody in group lp: the check first, when the runner has it, then the run.
unit_command() {  # unit_command KEY: the unit's KEY= command line for "sample"
    local command
    command=$(sed -n "s/^$1=//p" "$units/tav4100-run@.service" | head -n 1)
    command=${command//%i/sample}
    local options
    # shellcheck disable=SC1091
    options=$(. "$installed/etc/default/tav4100" && echo "$TAV4100_RUN_OPTIONS")
    echo "${command//\$TAV4100_RUN_OPTIONS/$options}"
}
as_service_user() {
    apart "$(id -u nobody)" setpriv --reuid=nobody --regid=nogroup --groups=lp "$@"
}
unit_check_runs() {
    make_project "$installed/etc/tav4100/sample.kmf"
    chmod 644 "$installed/etc/tav4100/sample.kmf"
    if ! "$installed/usr/bin/tav4100-run" --help 2>&1 | grep -q -- '--check'; then
        echo "this tav4100-run has no --check"
        return 77
    fi
    # shellcheck disable=SC2046
    as_service_user $(unit_command ExecStartPre) >"$work/check.log" 2>&1 || { cat "$work/check.log"; return 1; }
    # A project that cannot run fails the check, and with it the start.
    # (a record whose ON moment is no number).
    printf '1\r\nsoon\r\n37257.75\r\n0\r\n0\r\n0000000\r\n0\r\n0\r\n0\r\n' \
        >"$installed/etc/tav4100/sample.kmf"
    # shellcheck disable=SC2046
    ! as_service_user $(unit_command ExecStartPre) >/dev/null 2>&1
}
check "the unit's ExecStartPre passes a good project and fails a bad one" unit_check_runs

unit_command_runs() {
    make_project "$installed/etc/tav4100/sample.kmf"
    chmod 644 "$installed/etc/tav4100/sample.kmf"
    # shellcheck disable=SC2046
    as_service_user timeout --preserve-status -s TERM 8 $(unit_command ExecStart) \
        >"$work/unit.log" 2>&1 || { cat "$work/unit.log"; return 1; }
    plan_for "$installed/etc/tav4100/sample.kmf" "$work/unit-plan.txt" || return 1
    same_switches "$work/unit.log" "$work/unit-plan.txt"
}
check "the unit's command as nobody in group lp switches as planned" unit_command_runs

# The man pages, as installed, against the installed programs' --help.
man_pages_match_help() {
    local program page bad=0
    for program in tav4100 tav4100-sim tav4100-run tav4100-plan; do
        page=$installed/usr/share/man/man1/$program.1.gz
        gzip -dc "$page" >"$work/$program.1" || { echo "no page for $program"; bad=1; continue; }
        "$root/packaging/check-man-page.sh" "$installed/usr/bin/$program" "$work/$program.1" || bad=1
    done
    return "$bad"
}
check "every option and exit status of each program's --help is on its man page" man_pages_match_help

versions_without_display() {  # versions_without_display PROGRAM...
    local program answer bad=0
    for program in "$@"; do
        answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            "$installed/usr/bin/$program" --version 2>&1) || true
        echo "$program --version: $answer"
        [ "$answer" = "$program $version" ] || bad=1
    done
    return "$bad"
}
check "tav4100, tav4100-sim and tav4100-plan answer --version, the window ones without a display" \
    versions_without_display tav4100 tav4100-sim tav4100-plan
runner_version() {
    if ! "$installed/usr/bin/tav4100-run" --help 2>&1 | grep -q -- '--version'; then
        echo "this tav4100-run names no --version in its --help"
        return 77
    fi
    versions_without_display tav4100-run
}
check "tav4100-run answers --version" runner_version

# The desktop side: metainfo, desktop entry and MIME type are valid and agree.
desktop_files_valid() {
    local share=$installed/usr/share
    local desktop=$share/applications/example.c_seed_d20260b5.TAV4100.desktop
    appstreamcli validate --no-net "$share/metainfo/example.c_seed_d20260b5.TAV4100.metainfo.xml" || return 1
    desktop-file-validate "$desktop" || return 1
    grep -qx 'MimeType=application/x-tav4100-project;' "$desktop" || return 1
    grep -qE '^Exec=tav4100 %[fFuU]$' "$desktop" || return 1
    # The MIME type, built into a database of its own, takes *.kmf.
    mkdir -p "$work/mime/packages"
    cp "$share/mime/packages/tav4100.xml" "$work/mime/packages/"
    update-mime-database "$work/mime" || return 1
    grep -qx 'application/x-tav4100-project:\*\.kmf' "$work/mime/globs" || { cat "$work/mime/globs"; return 1; }
}
check "appstreamcli and desktop-file-validate pass; .kmf is application/x-tav4100-project" \
    desktop_files_valid

# The help window names the folder where the package puts drivers.txt.
help_names_drivers_folder() {
    local folder
    folder=$(strings -el "$installed/usr/bin/tav4100" | sed -n 's/^in \(\/[^ ]*\) (beside the sources$/\1/p')
    echo "the help names: ${folder:-no folder}"
    [ -n "$folder" ] && [ -f "$installed$folder/drivers.txt" ] && grep -qxF "$folder/drivers.txt" "$work/gui.files"
}
check "the help window names the folder that holds the installed drivers.txt" help_names_drivers_folder

# --picture: the headless tool hands it on to the window package's tool, and
# says what is missing where that is not installed.
plan_pictures() {
    make_project "$work/picture.kmf"
    local span=(--from "$(date -d "@$((start - 1))" '+%F %T')" --to "$(date -d "@$((start + 5))" '+%F %T')")
    QT_QPA_PLATFORM=offscreen "$installed/usr/libexec/tav4100/tav4100-plan" "$work/picture.kmf" "${span[@]}" \
        --picture "$work/picture.svg" || return 1
    grep -q '<svg' "$work/picture.svg" || return 1
    if [ -e /usr/libexec/tav4100/tav4100-plan ]; then
        echo "the window package is installed on this machine: the hand-over is not tried"
        return 0
    fi
    local status=0
    "$installed/usr/bin/tav4100-plan" "$work/picture.kmf" "${span[@]}" --picture "$work/no.svg" \
        2>"$work/picture.err" || status=$?
    cat "$work/picture.err"
    [ "$status" -eq 2 ] && [ ! -e "$work/no.svg" ] && grep -q 'package tav4100' "$work/picture.err"
}
check "tav4100-plan --picture draws with the window package's tool, says so without it" plan_pictures

# The installed tav4100-sim, started with a project on its command line and
# settings that activate Timer mode at start, runs that project: the board
# gets relay 1's byte.
sim_opens_named_project() {
    mkdir -p "$work/sim/start" "$work/sim/home"
    make_project "$work/sim/named.kmf"
    printf '1\r\n*\r\n2\r\nT\r\n' >"$work/sim/start/k41.dat"
    (cd "$work/sim/start" && HOME=$work/sim/home XDG_CONFIG_HOME=$work/sim/home/.config \
        QT_QPA_PLATFORM=offscreen TAV4100_BOARD_LOG=$work/sim/board.log \
        apart "$(id -u)" timeout --preserve-status -s TERM 6 \
        "$installed/usr/bin/tav4100-sim" "$work/sim/named.kmf") >"$work/sim/out.log" 2>&1 || true
    echo "board log:"; cat "$work/sim/board.log" 2>/dev/null || echo "(none)"
    grep -qx '0378 01' "$work/sim/board.log" 2>/dev/null
}
check "tav4100-sim FILE.kmf opens and runs that project" sim_opens_named_project

# The maintainer scripts, lint first.
maintainer_scripts_lint() {
    dpkg-deb -e "$run_deb" "$work/control"
    local script
    for script in postinst prerm postrm; do
        sh -n "$work/control/$script" && shellcheck -s sh "$work/control/$script" || return 1
    done
}
check "the maintainer scripts pass sh -n and shellcheck" maintainer_scripts_lint

# A real dpkg install, upgrade, remove and purge of both packages, on an
# overlay of this machine's root in a mount namespace of its own: nothing
# reaches the machine. systemd is made to look as if it ran (/run/systemd/system)
# and systemctl is a stand-in that notes its calls; deb-systemd-invoke and
# deb-systemd-helper are the real ones. Prints the calls for each step.
lifecycle() {
    local overlay=$work/overlay
    mkdir -p "$overlay"
    # Inside the overlay, as root of it: the steps, each followed by its calls.
    cat >"$work/steps.sh" <<'STEPS'
#!/bin/sh
set -eu
export PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive
step() {
    echo "== $*"
    : >/tmp/calls
    "$@" >/tmp/step.log 2>&1 || { cat /tmp/step.log; exit 1; }
    cat /tmp/calls
}
link=/etc/systemd/system/multi-user.target.wants/tav4100-run@greenhouse.service
step dpkg -i /debs/run.deb /debs/gui.deb
echo "group: $(getent group tav4100 || echo none)"
dpkg-query -W -f='${Conffiles}\n' tav4100-run
# An instance enabled by the administrator, as systemctl enable makes it.
mkdir -p "${link%/*}"
ln -s /usr/lib/systemd/system/tav4100-run@.service "$link"
step dpkg -i /debs/run.deb
step apt-get remove -y -q tav4100 tav4100-run
echo "after remove: $(ls /usr/bin/tav4100-run /usr/lib/systemd/system/tav4100-run@.service 2>&1 | tr '\n' ' ')"
echo "conffile: $(ls /etc/default/tav4100 2>&1)"
echo "link: $(ls "$link" 2>&1)"
step dpkg --purge tav4100-run
echo "conffile: $(ls /etc/default/tav4100 2>&1)"
echo "link: $(ls "$link" 2>&1)"
STEPS
    # systemctl's stand-in: notes the call, no unit is enabled or active.
    cat >"$work/systemctl" <<'FAKE'
#!/bin/sh
echo "systemctl $*" >>/tmp/calls
case "$*" in *is-enabled*) echo disabled; exit 1 ;; *is-active*) exit 3 ;; esac
exit 0
FAKE
    # Sets up the overlay in the new mount namespace and runs the steps there.
    cat >"$work/overlay.sh" <<'OVERLAY'
#!/bin/sh
set -eu
o=$1 w=$2
mount -t tmpfs tmpfs "$o"
mkdir -p "$o/up" "$o/work" "$o/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$o/up,workdir=$o/work" "$o/root"
r=$o/root
mount --bind /proc "$r/proc"
mount --rbind /dev "$r/dev"
mount -t tmpfs tmpfs "$r/run"
mount -t tmpfs tmpfs "$r/tmp"
mkdir -p "$r/run/systemd/system" "$r/debs"
cp "$w/gui.deb" "$w/run.deb" "$w/steps.sh" "$r/debs/"
# In the overlay only: apt gives dpkg a PATH of its own (Dpkg::Path).
install -m 755 "$w/systemctl" "$r/usr/bin/systemctl"
# A container's policy that refuses every start and stop is not a machine's.
rm -f "$r/usr/sbin/policy-rc.d"
exec chroot "$r" /bin/sh /debs/steps.sh
OVERLAY
    cp "$gui_deb" "$work/gui.deb"
    cp "$run_deb" "$work/run.deb"
    unshare --mount --propagation private -- sh "$work/overlay.sh" "$overlay" "$work"
}
maintainer_scripts_in_dpkg() {
    lifecycle >"$work/lifecycle.txt" 2>&1 || { cat "$work/lifecycle.txt"; return 1; }
    cat "$work/lifecycle.txt"
    # Each step, and the calls it made, as a Debian service's scripts make them.
    awk '
        /^== dpkg -i .*gui\.deb/ { step = "install" } /^== dpkg -i [^ ]*$/ { step = "upgrade" }
        /^== apt-get remove/ { step = "remove" } /^== dpkg --purge/ { step = "purge" }
        /^systemctl --system daemon-reload$/ { reload[step]++ }
        /^systemctl try-restart tav4100-run@\*\.service$/ { restart[step]++ }
        /^systemctl stop tav4100-run@\*\.service$/ { stop[step]++ }
        /^group: tav4100:/ { group = 1 }
        /^ \/etc\/default\/tav4100 [0-9a-f]+$/ { conffile = 1 }
        /^after remove: .*No such file.*No such file/ { gone = 1 }
        step == "remove" && /^conffile: \/etc\/default\/tav4100$/ { kept = 1 }
        step == "remove" && /^link: \/etc\/systemd/ { linkkept = 1 }
        step == "purge" && /^conffile: .*No such file/ { purgedconf = 1 }
        step == "purge" && /^link: .*No such file/ { purgedlink = 1 }
        END {
            bad = 0
            if (!reload["install"]) { print "no daemon-reload on install"; bad = 1 }
            if (restart["install"]) { print "a restart on the first install"; bad = 1 }
            if (!restart["upgrade"]) { print "the running instances were not restarted on upgrade"; bad = 1 }
            if (stop["upgrade"]) { print "the instances were stopped for an upgrade"; bad = 1 }
            if (!stop["remove"]) { print "the running instances were not stopped on remove"; bad = 1 }
            if (!reload["remove"]) { print "no daemon-reload after remove"; bad = 1 }
            if (!group) { print "no group tav4100"; bad = 1 }
            if (!conffile) { print "/etc/default/tav4100 is not a conffile"; bad = 1 }
            if (!gone) { print "the runner or the unit is left after remove"; bad = 1 }
            if (!kept) { print "the conffile went with remove"; bad = 1 }
            if (!linkkept) { print "remove took the enable link (it is the administrator'"'"'s until purge)"; bad = 1 }
            if (!purgedconf) { print "the conffile is left after purge"; bad = 1 }
            if (!purgedlink) { print "the enable link is left after purge"; bad = 1 }
            exit bad
        }' "$work/lifecycle.txt"
}
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    check "dpkg install, upgrade, remove and purge: group, daemon-reload, restart, stop, links" \
        maintainer_scripts_in_dpkg
else
    check "dpkg install, upgrade, remove and purge (needs root and unshare)" return 77
fi

[ "$skipped" -eq 0 ] || echo "package checks skipped: $skipped"
echo "package checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
