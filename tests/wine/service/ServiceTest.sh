#!/usr/bin/env bash
# tav4100-run's Windows service layer under Wine's service control manager, in
# a Wine prefix of its own: a service body on it (ServiceProbe.cpp) installed
# with InstallService, started at boot and with "sc start", reloaded with the
# parameter-change control, stopped with "sc stop", its exit statuses and its
# event-log lines read back, and removed.
#
# Wine's sc.exe has no qc, qfailure or control: the probe reads the
# configuration (QueryServiceConfigW, QueryServiceConfig2W) and sends the
# parameter-change control (ControlService) itself. Wine keeps no event log:
# its ReportEventW writes each line to the "eventlog" debug channel, an error
# as "err:", a warning as "warn:", the rest as "trace:"; the services' channel
# is read from the service manager's standard error.
#
# Usage: ServiceTest.sh SOURCE_DIR PROBE.exe WINE
set -uo pipefail
source_dir=$1
probe=$2
wine=$3

# shellcheck source=../../support/shell/lib.sh
. "$source_dir/tests/support/shell/lib.sh"
work_folder
export WINEDEBUG=-all

w() { "$wine" "$@" 2>/dev/null | tr -d '\r'; }
z_path() { echo "Z:${1//\//\\}"; }
probe_win=$(z_path "$probe")

# "state=4 exit=0 ..." of service NAME.
state() { w "$probe" state "$1"; }
# Waits up to 30 s for service NAME to reach state number STATE.
wait_state() {
    local name=$1 wanted=$2 got=""
    for _ in $(seq 150); do
        got=$(state "$name")
        [[ $got == "state=$wanted "* ]] && return 0
        sleep 0.2
    done
    wrong "$name did not reach state $wanted: $got"
    return 1
}
# Waits up to 30 s for LINE in FILE.
wait_line() {
    local file=$1 line=$2
    for _ in $(seq 150); do
        grep -qxF -- "$line" "$file" 2>/dev/null && return 0
        sleep 0.2
    done
    wrong "no line \"$line\" in $file: $(cat "$file" 2>/dev/null)"
    return 1
}
# The event-log lines of the session (Wine's eventlog channel).
wait_event() {
    local level=$1 text=$2
    for _ in $(seq 150); do
        grep -qF -- ":$level:eventlog:ReportEventW L\"$text\"" "$work/services.log" && return 0
        sleep 0.2
    done
    wrong "no $level event \"$text\" in the event log: $(grep eventlog:ReportEventW "$work/services.log")"
    return 1
}

if ! fresh_prefix "$wine" "$work/prefix" >"$work/prefix.log" 2>&1; then
    echo "the Wine prefix could not be made: $(cat "$work/prefix.log")" >&2
    exit 1
fi
wineserver=$(dirname "$wine")/wineserver
command -v wineserver >/dev/null && [ ! -x "$wineserver" ] && wineserver=wineserver
# A session whose service manager (and every service it starts) writes the
# event log's channel to services.log.
new_session() {
    "$wineserver" -k 2>/dev/null
    "$wineserver" -w
    "$wineserver" -p
    WINEDEBUG=-all,+eventlog "$wine" wineboot >>"$work/services.log" 2>&1
}

# The command line's quoting against the system's split, the restart rule,
# the names, and a --service outside the SCM.
check=$(w "$probe" check)
[ "$check" = "check passed" ] || wrong "probe check: $check"

mkdir -p "$work/a b"
project="$work/a b/shed.kmf"
echo "project" >"$project"
events="$work/shed events.txt"
# Arguments the command line must carry unchanged.
tricky=('3=Pump "north" *?' 'trail\' 'two\\' ' lead & space' $'\xc3\xa4\xe2\x82\xac')

install=$(w "$probe" install shed "$(z_path "$project")" --simulated \
    --events "$(z_path "$events")" --stop-ms 1500 "${tricky[@]}")
[[ $install == *$'\n'installed || $install == installed ]] || wrong "install shed: $install"

# The configuration as the SCM keeps it. What this SCM does not take, the
# installation said so; what it keeps is what was set.
config=$(w "$probe" config shed)
expect_config() {
    grep -qxF -- "$1" <<<"$config" || wrong "configuration: no \"$1\" in: $config"
}
expect_config "type=16"        # SERVICE_WIN32_OWN_PROCESS
expect_config "start=2"        # SERVICE_AUTO_START
expect_config "account=NT SERVICE\\tav4100-run@shed"
expect_config "display=TAV4100 run: shed"
expect_config "preshutdown=15000"
expect_config "description=Runs the relay timer project $(z_path "$project") on the relay board."
# Each setting: the value set, or unknown to this SCM and warned about.
setting() {
    local key=$1 value=$2 warning=$3
    if grep -qxF -- "$key=$value" <<<"$config"; then
        return
    fi
    if grep -qx -- "$key=error 124" <<<"$config"; then
        grep -qF -- "warning: the service manager $warning" <<<"$install" ||
            wrong "$key is not kept, and the installation did not say so: $install"
        return
    fi
    wrong "$key reads back otherwise: $(grep -- "^$key=" <<<"$config")"
}
setting delayed 1 "does not take the delayed start"
setting failure_actions "reset 86400 1/5000 1/5000 1/5000 0/0" "did not keep the recovery actions"
setting failure_flag 0 "does not take the recovery rule"
setting privileges SeChangeNotifyPrivilege "does not take the required privileges"
setting sid_type 1 "does not take the service SID type"
# Every argument quoted; the command line itself is checked by what the
# service gets.
binary=$(grep '^binary=' <<<"$config")
[[ $binary == "binary=\"$probe_win\" \"--service\" \"shed\" "* ]] || wrong "command line: $binary"
# On the simulated board there is no driver to wait for.
registry() { w reg query "HKLM\\SYSTEM\\CurrentControlSet\\Services\\$1"; }
registry 'tav4100-run@shed' | grep -q DependOnService && wrong "shed depends on a driver"
registry 'EventLog\Application\tav4100-run' | grep -qF "EventMessageFile    REG_SZ    $probe_win" ||
    wrong "event source: $(registry 'EventLog\Application\tav4100-run')"

# The lines as a reader of the event log shows them, from the message table
# the source names: the line itself, at its level (severity 1, 2, 3).
messages=$(w "$probe" messages)
expected_messages='information severity=1 [tav4100-run@shed: relay 3 on, 100% "north"]
warning severity=2 [tav4100-run@shed: relay 3 on, 100% "north"]
error severity=3 [tav4100-run@shed: relay 3 on, 100% "north"]'
[ "$messages" = "$expected_messages" ] || wrong "the event log's messages: $messages"

# On the driver, the SCM starts the driver first.
w "$probe" install driven "$(z_path "$project")" --events "$(z_path "$work/driven.txt")" |
    grep -qx installed || wrong "install driven"
registry 'tav4100-run@driven' | grep -qE "DependOnService +REG_MULTI_SZ +LPTIODRV$" ||
    wrong "driven's dependency: $(registry 'tav4100-run@driven')"
w "$probe" remove driven | grep -qx removed || wrong "remove driven"

# Refused: nothing is registered then.
refused() {
    local what=$1 reason=$2
    shift 2
    local out
    out=$(w "$probe" install "$@")
    [[ $out == *"refused: "*"$reason"* ]] || wrong "$what: $out"
}
refused "an option with %" "Windows would expand the text between two '%'" \
    odd "$(z_path "$project")" --relay-name '3=100%PATH%'
refused "a name with /" "a character a service name cannot have" 'a/b' "$(z_path "$project")"
refused "a missing project" "is not a file" gone "$(z_path "$work/none.kmf")"
refused "the same name twice" "remove it first (--remove-service shed)" \
    shed "$(z_path "$project")" --simulated
[[ $(state odd) == "state=error 1060" ]] || wrong "odd was registered: $(state odd)"

# Automatic start: the next session starts the service without being asked.
new_session
wait_state shed 4
wait_line "$events" "ready"
# Every argument came as it was given.
expected=(--service shed "$(z_path "$project")" --simulated --events "$(z_path "$events")"
    --stop-ms 1500 "${tricky[@]}")
for i in "${!expected[@]}"; do
    grep -qxF -- "arg $i [${expected[$i]}]" "$events" ||
        wrong "argument $i is not [${expected[$i]}]: $(grep "^arg $i " "$events")"
done
grep -q "^arg ${#expected[@]} " "$events" && wrong "more arguments than given: $(grep '^arg' "$events")"
# Running: stop, parameter change and pre-shutdown accepted (0x1 | 0x8 | 0x100).
[[ $(state shed) == "state=4 exit=0 specific=0 accepted=0x109 "* ]] || wrong "running: $(state shed)"
wait_event trace "tav4100-run@shed: probe starts with ${#expected[@]} arguments"

# The reload: each parameter change once.
w "$probe" control shed paramchange | grep -q '^control=done' || wrong "paramchange refused"
wait_line "$events" "reload"
w "$probe" control shed paramchange | grep -q '^control=done' || wrong "second paramchange refused"
for _ in $(seq 150); do
    [ "$(grep -cx reload "$events")" = 2 ] && break
    sleep 0.2
done
[ "$(grep -cx reload "$events")" = 2 ] || wrong "two parameter changes: $(grep -c reload "$events") reloads"
wait_event warn "tav4100-run@shed: probe reloads"

# The stop: STOP_PENDING with a wait hint longer than the stop, then STOPPED
# with status 0.
stop=$(w sc stop 'tav4100-run@shed')
grep -qE 'STATE +: 3 +STOP_PENDING' <<<"$stop" || wrong "sc stop: $stop"
grep -qE 'WAIT_HINT +: 0x2710' <<<"$stop" || wrong "stop's wait hint: $stop"
wait_state shed 1
[[ $(state shed) == "state=1 exit=0 specific=0 "* ]] || wrong "stopped: $(state shed)"
grep -qxF "stop asked: SERVICE_CONTROL_STOP" "$events" || wrong "the body did not see the stop"
grep -qxF "end 0 eventlog open dropped 0" "$events" || wrong "end: $(tail -1 "$events")"
w sc query 'tav4100-run@shed' | grep -qE 'STATE +: 1 +STOPPED' || wrong "sc query after the stop"

# Started again by hand: a second run of the same service.
w sc start 'tav4100-run@shed' >/dev/null
wait_state shed 4
[ "$(grep -cx ready "$events")" = 2 ] || wrong "second start: $(grep -cx ready "$events") starts"

# Exit statuses: the service ends on its own (or before it is up) with
# STATUS; a configuration that cannot run (2, 3) and 0 report STOPPED and
# stay stopped: ERROR_SERVICE_SPECIFIC_ERROR (1066) with the status.
for case in "0 --end-ms 200" "2 --end-ms 200" "3 --end-ms 200" "3 --before-ready"; do
    read -r status how <<<"$case"
    name="s$status${how//[^a-z]/}"
    file="$work/$name.txt"
    w "$probe" install "$name" "$(z_path "$project")" --simulated \
        --events "$(z_path "$file")" --exit "$status" $how | grep -qx installed ||
        wrong "install $name"
    w sc start "tav4100-run@$name" >/dev/null
    wait_state "$name" 1
    if [ "$status" = 0 ]; then
        [[ $(state "$name") == "state=1 exit=0 specific=0 "* ]] || wrong "$name: $(state "$name")"
    else
        [[ $(state "$name") == "state=1 exit=1066 specific=$status "* ]] ||
            wrong "$name: $(state "$name")"
        if [ "$how" = --before-ready ]; then
            wait_event err "tav4100-run@$name: probe ends before it is up, status $status"
            grep -qx ready "$file" && wrong "$name was up"
        else
            wait_event err "tav4100-run@$name: probe ends on its own, status $status"
        fi
    fi
    w "$probe" remove "$name" | grep -qx removed || wrong "remove $name"
done

# A stop while the service starts: START_PENDING takes the stop (and the
# pre-shutdown) from the start, not the parameter change; the start's wait
# hint is 30 s.
file="$work/slow.txt"
w "$probe" install slow "$(z_path "$project")" --simulated --events "$(z_path "$file")" \
    --start-ms 60000 | grep -qx installed || wrong "install slow"
w sc start 'tav4100-run@slow' >/dev/null
wait_state slow 2
[[ $(state slow) == "state=2 exit=0 specific=0 accepted=0x101 hint=30000 "* ]] ||
    wrong "starting: $(state slow)"
w sc stop 'tav4100-run@slow' >/dev/null
wait_state slow 1
[[ $(state slow) == "state=1 exit=0 specific=0 "* ]] || wrong "stopped while starting: $(state slow)"
grep -qxF "stop asked while starting: SERVICE_CONTROL_STOP" "$file" || wrong "slow: $(cat "$file")"
w "$probe" remove slow | grep -qx removed || wrong "remove slow"

# A failure worth another try (6) ends the process without STOPPED, which the
# SCM counts as a crash and recovers from; STOPPED with 1066 and 6 is never
# reported. (Wine's SCM runs no recovery actions and does not see the process
# end: the service stays as it was, and is deleted with sc.exe.)
file="$work/crash.txt"
w "$probe" install crash "$(z_path "$project")" --simulated --events "$(z_path "$file")" \
    --exit 6 --end-ms 200 | grep -qx installed || wrong "install crash"
w sc start 'tav4100-run@crash' >/dev/null
wait_line "$file" "end 6 eventlog open dropped 0"
pid=$(sed -n 's/^start pid //p' "$file")
for _ in $(seq 150); do
    [ "$(w "$probe" alive "$pid")" = gone ] && break
    sleep 0.2
done
[ "$(w "$probe" alive "$pid")" = gone ] || wrong "the crashed service's process $pid still runs"
[[ $(state crash) == *"exit=1066 specific=6 "* ]] && wrong "crash reported STOPPED: $(state crash)"
w sc delete 'tav4100-run@crash' >/dev/null

# A stop whose relays stay on (4) is a failure, reported at the stop; no
# recovery, and the removal says so.
file="$work/relays.txt"
w "$probe" install relays "$(z_path "$project")" --simulated \
    --events "$(z_path "$file")" --exit 4 | grep -qx installed || wrong "install relays"
w sc start 'tav4100-run@relays' >/dev/null
wait_state relays 4
w sc stop 'tav4100-run@relays' >/dev/null
wait_state relays 1
[[ $(state relays) == "state=1 exit=1066 specific=4 "* ]] || wrong "relays: $(state relays)"
removal=$(w "$probe" remove relays)
grep -qxF "warning: the service tav4100-run@relays stopped with exit status 4: its relays may still be on" \
    <<<"$removal" || wrong "removal of relays: $removal"

# The removal of a running service stops it first (its relays off), then
# deletes it; with the last service the event log's source goes.
removal=$(w "$probe" remove shed)
[ "$removal" = removed ] || wrong "remove shed: $removal"
[ "$(grep -cx "stop asked: SERVICE_CONTROL_STOP" "$events")" = 2 ] || wrong "the removal did not stop shed first"
[ "$(tail -1 "$events")" = "end 0 eventlog open dropped 0" ] || wrong "shed's end: $(tail -1 "$events")"
[[ $(state shed) == "state=error 1060" ]] || wrong "shed is still registered: $(state shed)"
registry 'EventLog\Application\tav4100-run' | grep -q EventMessageFile &&
    wrong "the event source outlived the last service"
removal=$(w "$probe" remove shed)
[ "$removal" = "refused: no service tav4100-run@shed is installed" ] || wrong "second removal: $removal"

[ "$failures" -eq 0 ] || echo "$failures check(s) failed"
end_checks "the service layer passed under Wine's service manager"
