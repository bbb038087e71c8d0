#!/usr/bin/env bash
# Checks the headless package in a real systemd: boots a Debian 12 container
# (systemd as PID 1, no network but its own loopback), installs the built
# tav4100-run package in it and runs instances of the unit on the simulated
# board, with TAV4100_BOARD_STATE giving a port that is missing, busy or
# failing. Each check prints its own result line; the last line counts them
# ("package checks: N passed, N failed"), as scripts/test-package.sh does.
#
# The container's root is made once with debootstrap from the machine's own
# Debian mirror and kept outside the checkout, named after the date of the
# machine's package lists: $TAV_SYSTEMD_ROOT_CACHE, else $XDG_CACHE_HOME/tav4100,
# else ~/.cache/tav4100. Each run boots a copy of it (an overlay), so the cached
# root stays as made.
#
# Usage: scripts/test-systemd.sh [--print-root | --prepare-root] [DEB...]
#   --print-root    only print the folder the cached root goes to
#   --prepare-root  only make the cached root (when missing) and print it
#   DEB...          the packages to test (default: build them with
#                   scripts/package.sh)
# Needs root (debootstrap, systemd-nspawn, nsenter).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# ---- the cached root
cache=${TAV_SYSTEMD_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tav4100}
suite=bookworm
# What the root holds besides the minimal base: systemd as init, the bus, man
# pages (systemd-analyze verify looks up the unit's Documentation=), and what
# tav4100-run depends on beyond that (its libraries, procps for the unit's
# /bin/kill): the container has no network to fetch them from.
include=systemd,systemd-sysv,dbus,man-db,libmosquitto1,procps
lists_date() {  # the newest Date: of the machine's package lists, as YYYYMMDD
    local file newest=0 stamp
    for file in /var/lib/apt/lists/*_InRelease /var/lib/apt/lists/*_Release; do
        [ -f "$file" ] || continue
        stamp=$(sed -n 's/^Date: //p' "$file" | head -n 1)
        [ -n "$stamp" ] || continue
        stamp=$(date -u -d "$stamp" +%Y%m%d) || continue
        [ "$stamp" -gt "$newest" ] && newest=$stamp
    done
    echo "$newest"
}
root_dir() {
    echo "$cache/systemd-root-$suite-$(lists_date)-$(echo "$include" | md5sum | cut -c1-8)"
}
# The Debian mirror the machine's own apt sources name.
mirror() {
    local uri
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk -v RS= '/(^|\n)Suites:[^\n]*'"$suite"'([ \n]|$)/ && !/(^|\n)Enabled: *no/' |
        sed -n 's/^URIs: *\([^ ]*\).*/\1/p' | grep -v -- '-security' | head -n 1)
    if [ -z "$uri" ]; then
        uri=$(grep -hs '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
            awk -v s="$suite" '$0 ~ " " s "( |$)" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' |
            grep -v -- '-security' | head -n 1)
    fi
    [ -n "$uri" ] || { echo "no Debian mirror for $suite in /etc/apt/sources*" >&2; return 1; }
    echo "$uri"
}
prepare_root() {
    local dir
    dir=$(root_dir)
    if [ -f "$dir/.complete" ]; then
        echo "$dir"
        return 0
    fi
    rm -rf "$dir.new"
    mkdir -p "$cache"
    echo "Making the container's root $dir (debootstrap, about a minute)" >&2
    timeout 900 debootstrap --variant=minbase --include="$include" "$suite" "$dir.new" "$(mirror)" \
        >"$cache/debootstrap.log" 2>&1 || {
        tail -n 20 "$cache/debootstrap.log" >&2
        return 1
    }
    # No login prompt to wait for, no name to ask the network for.
    rm -f "$dir.new/etc/systemd/system/getty.target.wants/"* 2>/dev/null || true
    echo tav4100-test >"$dir.new/etc/hostname"
    touch "$dir.new/.complete"
    rm -rf "$dir"
    mv "$dir.new" "$dir"
    # Roots made from older package lists are not used again.
    local old
    for old in "$cache/systemd-root-$suite-"*; do
        [ "$old" = "$dir" ] || rm -rf "$old"
    done
    echo "$dir"
}

case "${1:-}" in
--print-root)
    root_dir
    exit 0
    ;;
--prepare-root)
    prepare_root
    exit 0
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
    echo "scripts/test-systemd.sh needs root (debootstrap, systemd-nspawn, nsenter)" >&2
    echo "package checks: 0 passed, 1 failed"
    exit 1
fi
for tool in debootstrap systemd-nspawn; do
    command -v "$tool" >/dev/null || {
        echo "$tool is missing: run scripts/deps.sh packaging" >&2
        echo "package checks: 0 passed, 1 failed"
        exit 1
    }
done

# The rest runs in a mount namespace of its own: the container's overlay is
# gone with it, whatever way the script ends.
if [ -z "${TAV_SYSTEMD_INNER:-}" ]; then
    TAV_SYSTEMD_INNER=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

work=$(mktemp -d /var/tmp/tav4100-systemd.XXXXXX)
# systemd-nspawn keeps a folder per container here and removes it at the end
# only from a tmpfs.
mkdir -p /run/systemd/nspawn
mount -t tmpfs -o mode=0755 tmpfs /run/systemd/nspawn
nspawn=
pid1=
summed=
# shellcheck source-path=SCRIPTDIR source=lib/package-checks.sh
. "$root/scripts/lib/package-checks.sh"
cleanup() {
    if [ -z "$summed" ]; then
        # Ended before its last check: that is a failure too.
        echo "scripts/test-systemd.sh ended before its last check" >&2
        failed=$((failed + 1))
        checks_summary
    fi
    if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
        # systemd in the container shuts down on SIGTERM to nspawn.
        kill -TERM "$nspawn" 2>/dev/null || true
        for _ in $(seq 60); do
            kill -0 "$nspawn" 2>/dev/null || break
            sleep 0.5
        done
        kill -KILL "$nspawn" 2>/dev/null || true
        wait "$nspawn" 2>/dev/null || true
    fi
    # An nspawn that died first leaves the container's systemd running on
    # its own: it goes too, and with it everything in the container.
    if [ -n "$pid1" ] && [ "$(readlink "/proc/$pid1/exe" 2>/dev/null)" = /usr/lib/systemd/systemd ]; then
        kill -KILL "$pid1" 2>/dev/null || true
    fi
    umount -R "$work/root" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# A signal ends the script through its exit, so the container goes with it.
trap 'exit 143' TERM INT HUP

give_up() {
    echo "$*" >&2
    failed=$((failed + 1))
    summed=1
    checks_summary
    exit 1
}

# ---- the packages
if [ $# -gt 0 ]; then
    debs=("$@")
else
    mapfile -t debs < <("$root/scripts/package.sh")
fi
run_deb=
for deb in "${debs[@]}"; do
    case ${deb##*/} in tav4100-run_*.deb) run_deb=$deb ;; esac
done
[ -n "$run_deb" ] || give_up "no tav4100-run package among: ${debs[*]}"
echo "package: $run_deb"

# ---- the container
base=$(prepare_root) || give_up "no root for the container"
ct=$work/root
mkdir -p "$work/up" "$work/work" "$ct"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/up,workdir=$work/work" "$ct"
mkdir -p "$ct/debs" "$ct/var/lib/tav4100-test" "$ct/etc/tav4100"
chmod 1777 "$ct/var/lib/tav4100-test"
cp "$run_deb" "$ct/debs/tav4100-run.deb"

# Run once without booting, as an image is made: the package installed while
# no systemd runs (the maintainer scripts' offline path), one instance
# enabled whose port is missing, and the simulated board for every instance.
offline() {
    timeout 120 systemd-nspawn -q -D "$ct" --register=no --keep-unit --private-network \
        --machine "tav4100-offline-$$" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
offline dpkg -i /debs/tav4100-run.deb >"$work/offline.log" 2>&1 ||
    { cat "$work/offline.log"; give_up "dpkg -i without a running systemd failed"; }
# What the maintainer scripts do there: the group made, the target enabled.
offline_install() {
    grep -v '^(Reading database' "$work/offline.log" | tail -n 3
    echo "group: $(grep '^tav4100:' "$ct/etc/group" || echo none)"
    echo "target: $(ls -l "$ct/etc/systemd/system/multi-user.target.wants/tav4100-run.target" 2>&1)"
    grep -q '^tav4100:' "$ct/etc/group" &&
        [ -L "$ct/etc/systemd/system/multi-user.target.wants/tav4100-run.target" ]
}
mkdir -p "$ct/etc/systemd/system/tav4100-run@.service.d"
cat >"$ct/etc/systemd/system/tav4100-run@.service.d/board.conf" <<'DROPIN'
# The simulated board, watched and upset through these files.
[Service]
Environment=TAV4100_BOARD_LOG=/var/lib/tav4100-test/%i.board TAV4100_BOARD_STATE=/var/lib/tav4100-test/%i.state
ReadWritePaths=/var/lib/tav4100-test
DROPIN
echo 'TAV4100_RUN_OPTIONS="--simulated"' >"$ct/etc/default/tav4100"

# A project: project FILE [SEPARATOR] RELAY ON OFF [RELAY ON OFF...], the
# moments in seconds from now (local time of the container, which is this
# machine's clock), no toggling, dated records.
offset=$(offline date +%z | tr -d '\r') || give_up "the container does not run"
project() {
    local file=$1 separator=.
    shift
    if [ "$1" = "," ]; then
        separator=,
        shift
    fi
    local sign=${offset:0:1} seconds=$((10#${offset:1:2} * 3600 + 10#${offset:3:2} * 60))
    [ "$sign" = "-" ] && seconds=$((-seconds))
    awk -v now="$(date +%s.%N)" -v o="$seconds" -v sep="$separator" -v spec="$*" '
        function day(s, t) { t = sprintf("%.15g", (s + o) / 86400 + 25569); sub(/\./, sep, t); return t }
        BEGIN {
            ORS = "\r\n"
            n = split(spec, f, " ")
            for (i = 1; i + 2 <= n; i += 3) {
                print f[i]; print day(now + f[i + 1]); print day(now + f[i + 2])
                print 0; print 0; print "0000000"; print 0; print 0; print 0
            }
        }' >"$file"
    chmod 644 "$file"
}
state() { echo "$2" >"$ct/var/lib/tav4100-test/$1.state"; }
board() { tail -n 1 "$ct/var/lib/tav4100-test/$1.board" 2>/dev/null; }

# porch: a project switching relay 2 for an hour, on a port that is missing.
project "$ct/etc/tav4100/porch.kmf" 2 -60 3600
state porch missing
offline systemctl enable tav4100-run@porch.service >/dev/null 2>&1 || give_up "cannot enable tav4100-run@porch"

# ---- boot
systemd-nspawn -q -D "$ct" -b --register=no --keep-unit --private-network \
    --machine "tav4100-test-$$" --console=passive >"$work/nspawn.log" 2>&1 &
nspawn=$!
for _ in $(seq 100); do
    pid1=$(ps -o pid= --ppid "$nspawn" 2>/dev/null | tr -d ' ' | head -n 1) || true
    [ -n "$pid1" ] && [ "$(readlink "/proc/$pid1/exe" 2>/dev/null)" = /usr/lib/systemd/systemd ] && break
    pid1=
    sleep 0.1
done
[ -n "$pid1" ] || { cat "$work/nspawn.log"; give_up "the container did not boot"; }
echo "container: $(timeout 10 nsenter -t "$pid1" -a systemctl --version | head -n 1) as PID $pid1"

# in_ct [-t SECONDS] COMMAND...: runs the command in the container (30 s at most).
in_ct() {
    local limit=30
    if [ "$1" = -t ]; then
        limit=$2
        shift 2
    fi
    timeout -k 5 "$limit" nsenter -t "$pid1" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
unit_prop() { in_ct systemctl show -P "$2" "tav4100-run@$1.service"; }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds
    local limit=$1
    shift
    for _ in $(seq $((limit * 5))); do
        "$@" && return 0
        sleep 0.2
    done
    return 1
}
show_unit() {
    in_ct systemctl status --no-pager -n 0 "tav4100-run@$1.service" 2>&1 | head -n 12
    echo "journal:"
    in_ct journalctl --no-pager -o short-monotonic -u "tav4100-run@$1.service" 2>&1 | tail -n 15
}
# board_shows NAME BYTE: instance NAME's board shows BYTE ("0378 01") last
# within 5 s.
board_shows() { wait_for 5 sh -c "tail -n 1 '$ct/var/lib/tav4100-test/$1.board' 2>/dev/null | grep -qx '$2'"; }
# started_with NAME BYTE RELAY: instance NAME started, and its board at BYTE,
# RELAY on, within 5 s; otherwise what the unit shows, and false.
started_with() {
    in_ct systemctl start "tav4100-run@$1.service" || { show_unit "$1"; return 1; }
    board_shows "$1" "$2" || { echo "$3 never went on: $(board "$1")"; show_unit "$1"; return 1; }
}

boot_reaches_running() {
    local answer
    # A boot on a busy machine may take minutes; one that waits on an
    # instance never ends, and is cut at five.
    answer=$(in_ct -t 300 systemctl is-system-running --wait 2>&1) || true
    echo "is-system-running: $answer"
    echo "tav4100-run@porch: $(unit_prop porch ActiveState) ($(unit_prop porch SubState)), status: $(unit_prop porch StatusText)"
    [ "$answer" = running ] || { in_ct systemctl list-jobs --no-pager; show_unit porch; return 1; }
}
check "installed while no systemd runs: the group tav4100 made, tav4100-run.target enabled" offline_install
check "a boot with an instance waiting for its port reaches \"running\"" boot_reaches_running

upgrade_completes() {
    # Beside the waiting one, an instance that runs: the upgrade restarts it.
    project "$ct/etc/tav4100/up.kmf" 8 -60 3600
    in_ct systemctl start tav4100-run@up.service || { show_unit up; return 1; }
    local before begin status=0 took
    before=$(unit_prop up MainPID)
    begin=$(date +%s)
    in_ct -t 60 apt-get install -y -q --reinstall /debs/tav4100-run.deb >"$work/upgrade.log" 2>&1 || status=$?
    took=$(($(date +%s) - begin))
    echo "apt-get install --reinstall: exit $status after $took s"
    grep -v '^(Reading database' "$work/upgrade.log" | tail -n 5
    local installed
    # shellcheck disable=SC2016
    installed=$(in_ct dpkg-query -W -f='${Status}' tav4100-run 2>&1) || true
    echo "tav4100-run: $installed"
    [ "$status" -eq 0 ] && [ "$installed" = "install ok installed" ] || return 1
    # shellcheck disable=SC2016
    wait_for 15 sh -c '[ "$(nsenter -t '"$pid1"' -a systemctl show -P MainPID tav4100-run@up.service)" != '"$before"' ] &&
        [ "$(nsenter -t '"$pid1"' -a systemctl is-active tav4100-run@up.service)" = active ]' || {
        echo "tav4100-run@up was not restarted (main PID $before, now $(unit_prop up MainPID))"
        show_unit up
        return 1
    }
    echo "tav4100-run@up restarted: main PID $before, now $(unit_prop up MainPID)"
    in_ct systemctl stop tav4100-run@up.service
}
check "an upgrade with that instance waiting completes within a minute" upgrade_completes

enable_and_reload_return() {
    project "$ct/etc/tav4100/barn.kmf" 4 -60 3600
    state barn missing
    local status=0
    in_ct -t 20 systemctl enable --now tav4100-run@barn.service 2>&1 || status=$?
    echo "enable --now (port missing): exit $status"
    [ "$status" -eq 0 ] || { show_unit barn; return 1; }
    in_ct -t 20 systemctl reload tav4100-run@barn.service 2>&1 || status=$?
    echo "reload (port missing): exit $status"
    [ "$status" -eq 0 ] || { show_unit barn; return 1; }
    in_ct -t 20 systemctl reload tav4100-run@porch.service 2>&1 || status=$?
    echo "reload of porch (port missing since boot): exit $status"
    [ "$status" -eq 0 ] || { show_unit porch; return 1; }
}
check "enable --now and reload return while the port is missing" enable_and_reload_return

# A record that expires while systemd waits to restart a killed runner.
kill_in_restart_gap() {
    project "$ct/etc/tav4100/gap.kmf" 1 -60 4
    started_with gap "0378 01" "relay 1" || return 1
    local before
    before=$(unit_prop gap MainPID)
    in_ct systemctl kill -s KILL --kill-whom=main tav4100-run@gap.service
    # RestartSec=5s: the record expires about 4 s in; then the new runner's start.
    wait_for 15 sh -c "[ \"\$(nsenter -t $pid1 -a systemctl show -P MainPID tav4100-run@gap.service)\" != '$before' ] &&
        [ \"\$(nsenter -t $pid1 -a systemctl show -P MainPID tav4100-run@gap.service)\" != 0 ]" ||
        { echo "no restart after kill -9"; show_unit gap; return 1; }
    sleep 2
    local status
    status=$(in_ct tav4100-run --status gap 2>&1) || true
    echo "board: $(board gap)"
    echo "$status" | grep -E '^(byte|relay 1 )'
    [ "$(board gap)" = "0378 00" ] && grep -q '^relay 1 OFF' <<<"$status"
}
check "kill -9 with a record expiring in the restart gap ends with 0378 00 and relay 1 OFF" kill_in_restart_gap

# A project whose record 0 has an ON line (line 2) that is no number.
broken_setup() {
    printf '1\r\nsoon\r\n37257.75\r\n0\r\n0\r\n0000000\r\n0\r\n0\r\n0\r\n' >"$ct/etc/tav4100/broken.kmf"
    chmod 644 "$ct/etc/tav4100/broken.kmf"
    in_ct systemctl start tav4100-run@broken.service >/dev/null 2>&1 || true
    # Two restarts' time (RestartSec=5s).
    sleep 12
}
broken_stops_restarting() {
    local restarts state
    restarts=$(unit_prop broken NRestarts)
    state=$(unit_prop broken ActiveState)
    echo "after 12 s: $state, $restarts restarts, result $(unit_prop broken Result), status $(unit_prop broken ExecMainStatus)"
    if [ "$state" != failed ] || [ "$restarts" != 0 ]; then
        show_unit broken
        return 1
    fi
}
broken_reason_at_err() {
    local errors
    errors=$(in_ct journalctl --no-pager -p err -u tav4100-run@broken.service -o cat 2>&1)
    echo "journalctl -p err:"
    echo "$errors" | tail -n 5
    if ! grep -Eqi 'record 0' <<<"$errors" || ! grep -Eqi 'line 2([^0-9]|$)' <<<"$errors"; then
        echo "all priorities:"
        in_ct journalctl --no-pager -u tav4100-run@broken.service -o cat | tail -n 8
        return 1
    fi
}
broken_setup
check "a broken project stops restarting" broken_stops_restarting
check "journalctl -p err names the broken project's record and line" broken_reason_at_err

# The same options from the same places give one verdict at start, at reload
# and by hand (tav4100-run --check as an administrator types it). Each row:
# NAME | the expected verdict | NAME.conf's lines (";" between) | what
# /etc/default/tav4100 adds to --simulated | the project's decimal separator.
options_rows=(
    "plain|runs|||."
    "lpt2|runs|--lpt 2||."
    "lpt7|refused|--lpt 7||."
    "comma|runs||--separator ,|,"
    "default-lpt7|refused||--lpt 7|."
    "nopassword|refused|--mqtt mqtt://127.0.0.1:1883;--mqtt-user u;--mqtt-password-file /etc/tav4100/none.password||."
    "nouser|refused|--mqtt mqtt://127.0.0.1:1883;--mqtt-password-file /etc/tav4100/opt.password||."
    "certnokey|refused|--mqtt mqtts://127.0.0.1:8883;--mqtt-cert /etc/tav4100/opt.pem||."
    "noca|refused|--mqtt mqtts://127.0.0.1:8883;--mqtt-ca /etc/tav4100/none-ca.pem||."
)
options_setup() {  # options_setup ROW: the instance opt's files for the row
    local conf defaults separator
    IFS='|' read -r _ _ conf defaults separator <<<"$1"
    if [ "$separator" = "," ]; then
        project "$ct/etc/tav4100/opt.kmf" , 6 -60 3600
    else
        project "$ct/etc/tav4100/opt.kmf" 6 -60 3600
    fi
    tr ';' '\n' <<<"$conf" >"$ct/etc/tav4100/opt.conf"
    chmod 644 "$ct/etc/tav4100/opt.conf"
    echo "TAV4100_RUN_OPTIONS=\"--simulated${defaults:+ $defaults}\"" >"$ct/etc/default/tav4100"
}
verdict() { [ "$1" -eq 0 ] && echo runs || echo refused; }
one_verdict_everywhere() {
    echo secret >"$ct/etc/tav4100/opt.password"
    echo "not a certificate" >"$ct/etc/tav4100/opt.pem"
    chmod 644 "$ct/etc/tav4100/opt.password" "$ct/etc/tav4100/opt.pem"
    local row name expected conf defaults hand start reload status bad=0
    printf '%-12s %-8s %-8s %-8s %-8s\n' row expected hand start reload
    for row in "${options_rows[@]}"; do
        IFS='|' read -r name expected conf defaults _ <<<"$row"
        # By hand, as root, with the options the unit gives.
        options_setup "$row"
        status=0
        # shellcheck disable=SC2086
        in_ct tav4100-run --check /etc/tav4100/opt.kmf --simulated $defaults >"$work/opt-$name.hand" 2>&1 || status=$?
        hand=$(verdict "$status")
        # The start.
        in_ct systemctl reset-failed tav4100-run@opt.service 2>/dev/null || true
        status=0
        in_ct systemctl start tav4100-run@opt.service >"$work/opt-$name.start" 2>&1 || status=$?
        [ "$status" -eq 0 ] && [ "$(unit_prop opt ActiveState)" != active ] && status=1
        start=$(verdict "$status")
        in_ct systemctl stop tav4100-run@opt.service 2>/dev/null || true
        # The reload of a running instance, after the row's files replaced
        # those it was started with.
        options_setup "plain|runs|||."
        in_ct systemctl reset-failed tav4100-run@opt.service 2>/dev/null || true
        in_ct systemctl start tav4100-run@opt.service >/dev/null 2>&1 || true
        options_setup "$row"
        status=0
        in_ct systemctl reload tav4100-run@opt.service >"$work/opt-$name.reload" 2>&1 || status=$?
        reload=$(verdict "$status")
        in_ct systemctl stop tav4100-run@opt.service 2>/dev/null || true
        printf '%-12s %-8s %-8s %-8s %-8s\n' "$name" "$expected" "$hand" "$start" "$reload"
        if [ "$hand" != "$expected" ] || [ "$start" != "$expected" ] || [ "$reload" != "$expected" ]; then
            bad=1
            sed "s/^/    by hand: /" "$work/opt-$name.hand" | tail -n 3
        fi
    done
    echo 'TAV4100_RUN_OPTIONS="--simulated"' >"$ct/etc/default/tav4100"
    return "$bad"
}
check "the options table gives one verdict at start, at reload and by hand" one_verdict_everywhere

# Relay 3 on, then the port fails, then the stop.
failing_port_at_stop() {
    project "$ct/etc/tav4100/shed.kmf" 3 -60 3600
    started_with shed "0378 04" "relay 3" || return 1
    local since
    since=$(in_ct date '+%Y-%m-%d %H:%M:%S')
    state shed failing
    in_ct systemctl stop tav4100-run@shed.service || true
    local result status errors
    result=$(unit_prop shed Result)
    status=$(unit_prop shed ExecMainStatus)
    errors=$(in_ct journalctl --no-pager -p err -u tav4100-run@shed.service --since "$since" -o cat 2>&1)
    echo "after the stop: result $result, exit status $status, board $(board shed)"
    echo "journalctl -p err:"
    echo "$errors" | tail -n 5
    state shed ok
    if [ "$status" = 0 ] || ! grep -Eqi 'relay.*3' <<<"$errors"; then
        show_unit shed
        return 1
    fi
}
check "a failing port at stop gives a non-zero exit and an error naming the relays" failing_port_at_stop

# Both mode: relay 1 by the schedule, relay 5 by a command; then the project
# changes (relay 1's record ends later) and is reloaded.
reload_keeps_commanded_relays() {
    project "$ct/etc/tav4100/both.kmf" 1 -60 3600
    echo "--mode both" >"$ct/etc/tav4100/both.conf"
    chmod 644 "$ct/etc/tav4100/both.conf"
    started_with both "0378 01" "relay 1" || return 1
    in_ct tav4100-run --command both relay 5 on || { show_unit both; return 1; }
    board_shows both "0378 11" || { echo "relay 5 did not go on: $(board both)"; return 1; }
    echo "before the reload: $(board both)"
    project "$ct/etc/tav4100/both.kmf" 1 -60 7200
    in_ct systemctl reload tav4100-run@both.service || { show_unit both; return 1; }
    # The runner takes a reloaded file once it has stood still for a moment.
    sleep 4
    echo "after the reload: $(board both)"
    in_ct journalctl --no-pager -u tav4100-run@both.service -o cat | tail -n 3
    [ "$(board both)" = "0378 11" ]
}
check "a reload in Both mode keeps the commanded relays" reload_keeps_commanded_relays

live_unit_security() {
    project "$ct/etc/tav4100/secure.kmf" 7 -60 3600
    in_ct systemctl start tav4100-run@secure.service || { show_unit secure; return 1; }
    in_ct systemd-analyze security --no-pager tav4100-run@secure.service >"$work/security.txt" 2>&1 || true
    grep -v '✓' "$work/security.txt" | tail -n 25
    local level
    level=$(sed -n 's/.*Overall exposure level for tav4100-run@secure.service: \([0-9.]*\).*/\1/p' "$work/security.txt")
    echo "exposure of the live unit: ${level:-none given}"
    [ -n "$level" ] && awk -v l="$level" 'BEGIN { exit !(l <= 3.0) }'
}
check "systemd-analyze security of the live unit is 3.0 or lower" live_unit_security

# Removing the package stops every instance, which switch their relays off,
# before the program goes; the removal waits for that, and ends.
remove_stops_instances() {
    local running
    running=$(in_ct systemctl list-units --no-legend --state=active 'tav4100-run@*' | awk '{ print $1 }')
    echo "running: $(tr '\n' ' ' <<<"$running")"
    local status=0
    in_ct -t 90 apt-get remove -y -q tav4100-run >"$work/remove.log" 2>&1 || status=$?
    echo "apt-get remove: exit $status"
    [ "$status" -eq 0 ] || { tail -n 5 "$work/remove.log"; return 1; }
    local unit name bad=0
    for unit in $running; do
        name=${unit#tav4100-run@}
        name=${name%.service}
        echo "$unit: $(in_ct systemctl show -P ActiveState "$unit"), board $(board "$name")"
        [ "$(in_ct systemctl show -P ActiveState "$unit")" != active ] || bad=1
        [ "$(board "$name")" = "0378 00" ] || [ ! -s "$ct/var/lib/tav4100-test/$name.board" ] || bad=1
    done
    [ -n "$running" ] && [ "$bad" -eq 0 ]
}
check "removing the package stops every instance, relays off" remove_stops_instances

summed=1
checks_summary
[ "$failed" -eq 0 ]
