#!/usr/bin/env bash
# Builds the two Debian packages with dpkg-buildpackage and checks them: two
# builds give the same bytes and name no build folder, the licence is stated
# (LICENSE, a DEP-5 debian/copyright in both packages, the help window), the
# debug-symbol packages hold the programs' debug information, what each
# package holds and depends on (the headless tav4100-run no Qt, the window
# only recommending it), lintian finds nothing to report, the unit's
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

# shellcheck source-path=SCRIPTDIR source=lib/package-checks.sh
. "$root/scripts/lib/package-checks.sh"
# A check that finds nothing to check says so with status 77.
check_skip_status=77

"$root/scripts/package.sh" >"$work/debs.txt"
gui_deb=$(grep '/tav4100_[^/]*\.deb$' "$work/debs.txt")
run_deb=$(grep '/tav4100-run_[^/]*\.deb$' "$work/debs.txt")
gui_dbgsym=$(grep '/tav4100-dbgsym_[^/]*\.deb$' "$work/debs.txt")
run_dbgsym=$(grep '/tav4100-run-dbgsym_[^/]*\.deb$' "$work/debs.txt")
echo "packages: $gui_deb $run_deb $gui_dbgsym $run_dbgsym"
version=$(dpkg-deb -f "$run_deb" Version)
out=$(dirname "$run_deb")
changes=$(ls "$out"/tav4100_"${version}"_*.changes)

# A second build, in another folder, with another umask, time zone and
# locale: the same bytes, file for file.
reproducible() {
    (umask 0002 && TZ=Pacific/Auckland LC_ALL=C.UTF-8 LANG=C.UTF-8 PACKAGE_BUILD_DIR=$work/again \
        "$root/scripts/package.sh") >"$work/again.txt" || return 1
    local deb bad=0
    for deb in "$gui_deb" "$run_deb" "$gui_dbgsym" "$run_dbgsym"; do
        if cmp "$deb" "$work/again/${deb##*/}"; then
            echo "the same: ${deb##*/}"
        else
            bad=1
        fi
    done
    return "$bad"
}
check "dpkg-buildpackage twice, in two folders and environments, gives identical .deb files" reproducible

# No file of any package names the folder it was built in, nor the checkout.
no_build_paths() {
    local deb bad=0
    for deb in "$gui_deb" "$run_deb" "$gui_dbgsym" "$run_dbgsym"; do
        rm -rf "$work/paths"
        dpkg-deb -x "$deb" "$work/paths"
        if grep -rlaF -e "$out" -e "$root" -e "$work" "$work/paths"; then
            echo "${deb##*/} names a build path"
            bad=1
        fi
    done
    rm -rf "$work/paths"
    return "$bad"
}
check "no file of the packages names a build folder" no_build_paths

lintian_clean() {
    # The .changes: both packages, their debug symbols and the build's record;
    # every tag down to pedantic and informational, overrides shown.
    lintian --pedantic -I -E --show-overrides --tag-display-limit 0 "$changes" >"$work/lintian.txt" 2>&1 || true
    grep -v '^running with root privileges' "$work/lintian.txt" || true
    ! grep -Eq '^[EWIPXO]: ' "$work/lintian.txt"
}
check "lintian reports nothing on the packages and their build" lintian_clean

# The licence: the GPL's text at the root, a machine-readable copyright that
# grants it, the same file in each package.
licence_stated() {
    cmp "$root/LICENSE" /usr/share/common-licenses/GPL-3 || return 1
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$root/debian/copyright" || return 1
    grep -qx 'License: GPL-3+' "$root/debian/copyright" || return 1
    local deb package
    for deb in "$gui_deb" "$run_deb"; do
        package=$(dpkg-deb -f "$deb" Package)
        dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" >"$work/copyright" ||
            return 1
        cmp "$work/copyright" "$root/debian/copyright" || return 1
    done
}
check "LICENSE is the GPL-3, debian/copyright grants GPL-3+ in DEP-5 form, in both packages" licence_stated

# Each program's debug information is in its package's -dbgsym, found by
# build id.
debug_symbols() {
    local deb dbgsym program id bad=0
    for deb in "$gui_deb" "$run_deb"; do
        dbgsym=$gui_dbgsym
        [ "$deb" = "$run_deb" ] && dbgsym=$run_dbgsym
        rm -rf "$work/dbg" "$work/prog"
        dpkg-deb -x "$deb" "$work/prog"
        dpkg-deb -x "$dbgsym" "$work/dbg"
        for program in "$work"/prog/usr/bin/* "$work"/prog/usr/libexec/tav4100/*; do
            [ -f "$program" ] || continue
            id=$(readelf -n "$program" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
            if [ -n "$id" ] && [ -s "$work/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ]; then
                echo "${program##*/}: debug information in ${dbgsym##*/}"
            else
                echo "${program##*/}: no debug information (build id ${id:-none})"
                bad=1
            fi
        done
    done
    rm -rf "$work/dbg" "$work/prog"
    return "$bad"
}
check "the -dbgsym packages hold every program's debug information" debug_symbols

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
# What an administrator needs without the window's package: the folder of
# the projects, a sample project, the project file's description, the
# defaults file and the MQTT drop-in.
run_contents() {
    holds "$work/run.files" /usr/bin/tav4100-run /usr/bin/tav4100-plan \
        /lib/systemd/system/tav4100-run@.service /lib/systemd/system/tav4100-run.target \
        /usr/lib/sysusers.d/tav4100-run.conf /etc/default/tav4100 /etc/tav4100/ \
        /usr/share/man/man1/tav4100-run.1.gz /usr/share/man/man1/tav4100-plan.1.gz \
        /usr/share/man/man5/tav4100-project.5.gz \
        /usr/share/doc/tav4100-run/copyright /usr/share/doc/tav4100-run/changelog.gz \
        /usr/share/doc/tav4100-run/examples/mqtt.conf /usr/share/doc/tav4100-run/examples/weekly-schedule.kmf &&
        holds_not "$work/run.files" '^/usr/bin/tav4100(-sim)?$' '^/usr/share/(applications|icons|metainfo|mime)/'
}
check "tav4100-run holds the runner, the plan tool, the unit, the group, /etc/tav4100, a sample and the pages" \
    run_contents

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
    local depends recommends
    depends=$(dpkg-deb -f "$gui_deb" Depends)
    recommends=$(dpkg-deb -f "$gui_deb" Recommends)
    echo "tav4100 Depends: $depends"
    echo "tav4100 Recommends: $recommends"
    # Nothing in the window runs the runner: a recommendation, not a need.
    grep -q 'tav4100-run' <<<"$depends" && return 1
    grep -qE '(^|, )tav4100-run(,|$| )' <<<"$recommends" || return 1
    grep -q 'libqt6widgets6' <<<"$depends" || return 1
    # Every file under /etc is a conffile, and the conffile is there.
    dpkg-deb --ctrl-tarfile "$run_deb" | tar -xO ./conffiles >"$work/conffiles"
    cat "$work/conffiles"
    [ "$(grep '^/etc/' "$work/run.files" | grep -v '/$' | sort)" = "$(sort "$work/conffiles")" ] &&
        grep -qxF /etc/default/tav4100 "$work/conffiles"
}
check "tav4100 recommends tav4100-run and depends on Qt; /etc/default/tav4100 is a conffile" \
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
    # The first pass writes the whole byte, 0 before the first switch: a write
    # that switches nothing, which the plan does not list.
    grep -E '^[0-9-]+ [0-9:.]+ 0x[0-9A-F]{2}( |$)' "$run" | sed '$d' |
        awk 'NR == 1 && NF == 3 && $3 == "0x00" { next } { print }' |
        cut -d' ' -f1-3 >"$work/run.switches"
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
        "$installed/usr/bin/tav4100-run" "$work/sample.kmf" --simulated --log-every-write >"$work/run.log" 2>&1 || return 1
    plan_for "$work/sample.kmf" "$work/plan.txt" || return 1
    same_switches "$work/run.log" "$work/plan.txt"
}
check "installed tav4100-run --simulated switches as tav4100-plan says" runs_as_planned

# The unit as installed, pointed at the unpacked root, for the instance
# "sample": /etc/tav4100/sample.kmf with --simulated from /etc/default/tav4100.
units=$work/units
mkdir -p "$units" "$installed/etc/tav4100"
installed_unit=$installed/lib/systemd/system/tav4100-run@.service
cp "$installed/etc/default/tav4100" "$work/default.shipped"
echo 'TAV4100_RUN_OPTIONS="--simulated --log-every-write"' >"$installed/etc/default/tav4100"
sed -e "s|/usr/bin/tav4100-run|$installed/usr/bin/tav4100-run|g" -e "s|=-/etc/|=-$installed/etc/|" \
    -e "s| /etc/| $installed/etc/|g" "$installed_unit" >"$units/tav4100-run@.service"
cp "$installed/lib/systemd/system/tav4100-run.target" "$units/"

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

# What the unit must say: a notify service with a watchdog, whose start (the
# runner's own check) and reload (a --check with the start's options) are
# checked, restarted on failure but not for what the administrator must mend
# (exit statuses 2 and 3), part of tav4100-run.target, with a runtime folder
# per instance and only the parallel ports among the devices.
unit_settings() {
    local setting bad=0
    # shellcheck disable=SC2016
    for setting in Type=notify NotifyAccess=main 'WatchdogSec=10s' Restart=on-failure \
        'RuntimeDirectory=tav4100-run/%i' DynamicUser=yes SupplementaryGroups=lp \
        DevicePolicy=closed 'DeviceAllow=char-ppdev rw' CapabilityBoundingSet= \
        ProtectSystem=strict PrivateNetwork=yes RestrictAddressFamilies=AF_UNIX \
        SystemCallFilter=@system-service \
        'ExecStart=/usr/bin/tav4100-run /etc/tav4100/%i.kmf $TAV4100_RUN_OPTIONS' \
        'ExecReload=/usr/bin/tav4100-run --check /etc/tav4100/%i.kmf $TAV4100_RUN_OPTIONS' \
        'ExecReload=/bin/kill -HUP $MAINPID' 'RestartPreventExitStatus=2 3' \
        PartOf=tav4100-run.target After=tav4100-run.target; do
        grep -qxF -- "$setting" "$installed_unit" || { echo "the unit lacks $setting"; bad=1; }
    done
    # The check before the signal: a reload with a bad file fails visibly.
    # shellcheck disable=SC2016
    [ "$(grep '^ExecReload=' "$installed_unit" | head -n 1)" = \
        'ExecReload=/usr/bin/tav4100-run --check /etc/tav4100/%i.kmf $TAV4100_RUN_OPTIONS' ] || bad=1
    # No ExecStartPre: systemd would restart its failure whatever its status.
    if grep -q '^ExecStartPre=' "$installed_unit"; then
        echo "the unit has an ExecStartPre="
        bad=1
    fi
    grep -q '^TimeoutStopSec=' "$installed_unit" || bad=1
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
check "the unit is a notify service with watchdog, checked start and reload, no restart for 2 and 3, the ports alone" \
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
    as_service_user $(unit_command ExecReload) >"$work/check.log" 2>&1 || { cat "$work/check.log"; return 1; }
    # A project that cannot run fails the reload's check, and the start with
    # status 3 before anything is switched (a record whose ON moment is no
    # number).
    printf '1\r\nsoon\r\n37257.75\r\n0\r\n0\r\n0000000\r\n0\r\n0\r\n0\r\n' \
        >"$installed/etc/tav4100/sample.kmf"
    # shellcheck disable=SC2046
    ! as_service_user $(unit_command ExecReload) >/dev/null 2>&1 || return 1
    local status=0
    # shellcheck disable=SC2046
    as_service_user timeout -s KILL 8 $(unit_command ExecStart) >"$work/start.log" 2>&1 || status=$?
    echo "the start with that project: exit $status"
    [ "$status" -eq 3 ] || { cat "$work/start.log"; return 1; }
}
check "the unit's reload check passes a good project, it and the start refuse a bad one" unit_check_runs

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

# The help window names the licence.
help_names_licence() {
    local lines
    lines=$(strings -el "$installed/usr/bin/tav4100")
    grep -F 'GNU General Public License' <<<"$lines" && grep -F 'version 3 or later' <<<"$lines"
}
check "the help window names the GNU GPL, version 3 or later" help_names_licence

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
    # A copy outside /usr/bin in a folder it may write keeps k41.dat beside
    # itself, wherever it is started from.
    printf '1\r\n*\r\n2\r\nT\r\n' >"$installed/usr/bin/k41.dat"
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
# (scripts/test-systemd.sh does the same in a real systemd.)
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
echo "target link: $(ls /etc/systemd/system/multi-user.target.wants/tav4100-run.target 2>&1)"
dpkg-query -W -f='${Conffiles}\n' tav4100-run
# An instance enabled by the administrator, as systemctl enable makes it.
mkdir -p "${link%/*}"
ln -s /lib/systemd/system/tav4100-run@.service "$link"
step dpkg -i /debs/run.deb
step apt-get remove -y -q tav4100 tav4100-run
echo "after remove: $(ls /usr/bin/tav4100-run /lib/systemd/system/tav4100-run@.service 2>&1 | tr '\n' ' ')"
echo "target link: $(ls /etc/systemd/system/multi-user.target.wants/tav4100-run.target 2>&1)"
echo "conffile: $(ls /etc/default/tav4100 2>&1)"
echo "link: $(ls "$link" 2>&1)"
step dpkg --purge tav4100-run
echo "conffile: $(ls /etc/default/tav4100 2>&1)"
echo "link: $(ls "$link" 2>&1)"
echo "target link: $(ls /etc/systemd/system/multi-user.target.wants/tav4100-run.target 2>&1)"
STEPS
    # systemctl's stand-in: notes the call; "enable" and "preset" (which
    # deb-systemd-helper asks for) make the links the unit's WantedBy= names,
    # a unit is enabled when linked, and none is active.
    cat >"$work/systemctl" <<'FAKE'
#!/bin/sh
echo "systemctl $*" >>/tmp/calls
case "$*" in
*" preset "* | *" enable "*)
    for unit; do :; done
    for wanted in $(sed -n 's/^WantedBy=//p' "/lib/systemd/system/$unit"); do
        mkdir -p "/etc/systemd/system/$wanted.wants"
        ln -sf "/lib/systemd/system/$unit" "/etc/systemd/system/$wanted.wants/$unit"
    done
    ;;
*is-enabled*)
    for unit; do :; done
    for link in /etc/systemd/system/*.wants/"$unit"; do
        [ -L "$link" ] && { echo enabled; exit 0; }
    done
    echo disabled
    exit 1
    ;;
*is-active*) exit 3 ;;
esac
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
        /^systemctl .*[ -]restart tav4100-run\.target$/ { restart[step]++ }
        /^systemctl .* start tav4100-run\.target$/ { start[step]++ }
        /^systemctl stop tav4100-run\.target$/ { stop[step]++ }
        /^group: tav4100:/ { group = 1 }
        step == "install" && /^target link: \/etc\/systemd/ { enabled = 1 }
        step == "remove" && /^target link: \/etc\/systemd/ { targetkept = 1 }
        /^ \/etc\/default\/tav4100 [0-9a-f]+$/ { conffile = 1 }
        /^after remove: .*No such file.*No such file/ { gone = 1 }
        step == "remove" && /^conffile: \/etc\/default\/tav4100$/ { kept = 1 }
        step == "remove" && /^link: \/etc\/systemd/ { linkkept = 1 }
        step == "purge" && /^conffile: .*No such file/ { purgedconf = 1 }
        step == "purge" && /^link: .*No such file/ { purgedlink = 1 }
        step == "purge" && /^target link: .*No such file/ { purgedtarget = 1 }
        END {
            bad = 0
            if (!reload["install"]) { print "no daemon-reload on install"; bad = 1 }
            if (restart["install"]) { print "a restart on the first install"; bad = 1 }
            if (!start["install"]) { print "tav4100-run.target was not started on install"; bad = 1 }
            if (!enabled) { print "tav4100-run.target was not enabled on install"; bad = 1 }
            if (!targetkept) { print "remove took the target'"'"'s enable link (it goes at purge)"; bad = 1 }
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
            if (!purgedtarget) { print "the target'"'"'s enable link is left after purge"; bad = 1 }
            exit bad
        }' "$work/lifecycle.txt"
}
if [ "$(id -u)" -eq 0 ] && unshare --mount true 2>/dev/null; then
    check "dpkg install, upgrade, remove and purge: group, daemon-reload, target start, restart, stop, links" \
        maintainer_scripts_in_dpkg
else
    check "dpkg install, upgrade, remove and purge (needs root and unshare)" return 77
fi

checks_summary
[ "$failed" -eq 0 ]
