#!/usr/bin/env bash
# tav4100-run.exe from the Windows zip, under Wine in a prefix of its own, on
# the simulated board (TAV4100_BOARD_LOG and TAV4100_BOARD_STATE reach the
# Windows process):
#   - --check: a project that runs, and a record that cannot be read (exit 3
#     with the reason);
#   - by hand in a console: the status and a command over the status pipe,
#     Ctrl+C (SIGINT to Wine's process is the console's Ctrl+C) ending it with
#     every relay off, status 0; a port that fails before the stop: status 4
#     and the relays named;
#   - MQTT against a real mosquitto on a free loopback port: the discovery
#     configs and the state retained, a command switching its relay;
#   - as a service: --install-service, started and stopped through the
#     service manager (sc.exe), reloaded by --reload-service (the parameter
#     change; Wine's sc.exe has no "control"); a half-written project is refused by the
#     reload and the running schedule goes on, a whole one is taken; the stop
#     leaves the board at 00; --remove-service takes it away.
# Usage: RunnerTest.sh SOURCE_DIR BUILD_DIR WINE
set -uo pipefail
root=$1 build=$2 wine=$3
# shellcheck source=../support/shell/lib.sh
. "$root/tests/support/shell/lib.sh"
need_tools mosquitto mosquitto_sub mosquitto_pub unzip

work_folder
as_a_user
unpacked_zip "$root" "$build"
board=$work/board.log
state=$work/board.state
# Windows names on drive Z:, for the programs started here and, as the
# system's environment, for the service: Wine's service manager gives a
# service the system's environment as it was when the session started, so
# the session is started again once they are there.
board_log="Z:${board//\//\\}" board_state="Z:${state//\//\\}"
export TAV4100_BOARD_LOG=$board_log TAV4100_BOARD_STATE=$board_state
fresh_prefix "$wine" "$work/prefix" || fail "no Wine prefix"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
for variable in TAV4100_BOARD_LOG TAV4100_BOARD_STATE; do
    "$wine" reg add "$environment" /v "$variable" /t REG_SZ /d "${!variable}" /f >/dev/null 2>&1 ||
        fail "cannot set $variable for the service"
done
end_prefix
fresh_prefix "$wine" "$work/prefix" || fail "the Wine prefix does not start again"
run=(env -C "$app" "$wine" tav4100-run.exe)

fail_context() {
    show_file out "$work/out"
    show_file err "$work/err"
    show_file board "$board"
    show_logs "$work"
}

# The last byte the board took ("0378 04" gives 04).
last_byte() { tail -n 1 "$board" 2>/dev/null | tr -d '\r' | awk '{print $2}'; }
board_is() { [ "$(last_byte)" = "$1" ]; }

# ---- the projects
projects=$work/projects
mkdir -p "$projects"
record_on 1 >"$projects/shed.kmf"
{ record_on 1; record_on 2; } >"$projects/two.kmf"
# Record 0 cannot be read: its OFF moment is no number.
printf '1\r\n36526\r\nlater\r\n0\r\n0\r\n0000000\r\n0\r\n0\r\n0\r\n' >"$projects/broken.kmf"
shed=$(windows_path "$wine" "$projects/shed.kmf")

# ---- --check
"${run[@]}" --check "$shed" >"$work/out" 2>"$work/err" || fail "--check of a project that runs failed"
grep -q "runs\." "$work/out" || wrong "--check does not say the project runs"
"${run[@]}" --check "$(windows_path "$wine" "$projects/broken.kmf")" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 3 ] || wrong "--check of an unreadable record exits $status, not 3"
grep -q "^tav4100-run: Fatal error in time data\. .*broken\.kmf: Record 0, line 3 (OFF line)" "$work/err" ||
    wrong "--check does not name the unreadable record and its line"

# ---- by hand in a console
start_runner() {
    : >"$board"
    (cd "$app" && exec "$wine" tav4100-run.exe "$@" >"$work/out" 2>"$work/err") &
    runner=$!
    wait_for 600 grep -q "^.* started " "$work/out" || fail "the runner did not start"
}
stop_runner() {
    # Wine's process for the program, the one SIGINT becomes Ctrl+C in.
    kill -INT "$runner"
    local waited=0
    while kill -0 "$runner" 2>/dev/null && [ "$waited" -lt 300 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    wait "$runner"
}
at_exit '[ -n "${runner:-}" ] && kill -KILL "$runner" 2>/dev/null'

rm -f "$state"
start_runner "$shed" --simulated --mode both
wait_for 100 board_is 01 || wrong "the schedule's byte 01 did not reach the board"
"${run[@]}" --status shed >"$work/status.log" 2>&1 || wrong "--status over the pipe failed"
grep -q "^byte 0x01" "$work/status.log" || wrong "--status does not show the byte 0x01"
"${run[@]}" --command shed relay 3 on >"$work/command.log" 2>&1 || wrong "--command relay 3 on failed"
grep -q "^ok: relay 3 ON, byte 0x05" "$work/command.log" || wrong "the command's answer is not ok"
wait_for 50 board_is 05 || wrong "relay 3 did not go on (board $(last_byte))"
stop_runner
status=$?
[ "$status" -eq 0 ] || wrong "Ctrl+C ended the runner with $status, not 0"
board_is 00 || wrong "the relays were not switched off at the stop (board $(last_byte))"
grep -q "stopped (Ctrl+C): relays off, port released" "$work/out" || wrong "the stop is not told"

start_runner "$shed" --simulated
echo failing >"$state"
stop_runner
status=$?
[ "$status" -eq 4 ] || wrong "a port failing at the stop ends with $status, not 4"
grep -q "the relays could not be switched off: relay 1 may still be on" "$work/err" ||
    wrong "the relays that may still be on are not named on standard error"
rm -f "$state"

# ---- MQTT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$work/broker.conf"
mosquitto -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
broker=$!
at_exit 'kill "$broker" 2>/dev/null'
wait_for 50 mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -m x || fail "the broker does not start"
start_runner "$shed" --simulated --mode both --mqtt "mqtt://127.0.0.1:$port"
wait_for 100 board_is 01 || wrong "the schedule's byte did not reach the board"
mosquitto_sub -h 127.0.0.1 -p "$port" -v -W 5 -t 'homeassistant/#' -t 'tav4100/shed/#' \
    >"$work/retained.txt" 2>/dev/null
grep -q "^homeassistant/switch/[^/]*/relay3/config .*tav4100/shed/relay/3/set" "$work/retained.txt" ||
    wrong "no discovery config of relay 3"
grep -qx "tav4100/shed/availability online" "$work/retained.txt" || wrong "not announced online"
grep -qx "tav4100/shed/byte 0x01" "$work/retained.txt" || wrong "the byte 0x01 is not retained"
mosquitto_pub -h 127.0.0.1 -p "$port" -t tav4100/shed/relay/3/set -m ON
wait_for 50 board_is 05 || wrong "the MQTT command did not switch relay 3 (board $(last_byte))"
stop_runner || wrong "the MQTT run did not stop with 0"
board_is 00 || wrong "the relays were not switched off at the MQTT run's stop"
mosquitto_sub -h 127.0.0.1 -p "$port" -v -W 3 -t tav4100/shed/availability >"$work/after.txt" 2>/dev/null
grep -qx "tav4100/shed/availability offline" "$work/after.txt" || wrong "not offline after the stop"

# ---- as a service
service=tav4100-run@shed
sc_state() { "$wine" sc query "$service" 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
is_state() { [ "$(sc_state)" = "$1" ]; }
: >"$board"
"${run[@]}" --install-service shed "$shed" --simulated --mode both >"$work/install.log" 2>&1 ||
    fail "--install-service failed: $(cat "$work/install.log")"
at_exit '"${run[@]}" --remove-service shed >/dev/null 2>&1'
"$wine" sc start "$service" >/dev/null 2>&1 || wrong "sc start failed"
wait_for 600 is_state RUNNING || fail "the service is not running ($(sc_state))"
wait_for 100 board_is 01 || wrong "the service's schedule did not reach the board"
# What --status says of relay 2 ("relay 2 ON  record 1").
relay2() { "${run[@]}" --status shed 2>/dev/null | tr -d '\r' | grep "^relay 2 "; }
relay2_held() { relay2 | grep -Eq "^relay 2 ON +record 1"; }
relay2_off() { relay2 | grep -q "^relay 2 OFF"; }
wait_for 100 relay2_off || wrong "--status of the service does not show relay 2 off ($(relay2))"
# Half written: the reload refuses it and the schedule goes on.
head -c 20 "$projects/two.kmf" >"$projects/shed.kmf"
"${run[@]}" --reload-service shed >"$work/reload.log" 2>&1 || wrong "--reload-service failed: $(cat "$work/reload.log")"
sleep 3
relay2_off || wrong "a half-written project was taken by the reload ($(relay2))"
is_state RUNNING || wrong "a refused reload stopped the service"
cp "$projects/two.kmf" "$projects/shed.kmf"
"${run[@]}" --reload-service shed >"$work/reload.log" 2>&1 || wrong "--reload-service failed: $(cat "$work/reload.log")"
wait_for 100 relay2_held || wrong "the whole project was not taken by the reload ($(relay2))"
wait_for 100 board_is 03 || wrong "the reloaded schedule's byte 03 did not reach the board"
"$wine" sc stop "$service" >/dev/null 2>&1 || wrong "sc stop failed"
wait_for 300 is_state STOPPED || wrong "the service did not stop ($(sc_state))"
board_is 00 || wrong "the service's stop did not switch the relays off (board $(last_byte))"
"${run[@]}" --remove-service shed >"$work/remove.log" 2>&1 || wrong "--remove-service failed"
"$wine" sc query "$service" >/dev/null 2>&1 && wrong "the service is still there after --remove-service"

end_checks "tav4100-run.exe under Wine: --check, a console run, MQTT and the service as expected"
