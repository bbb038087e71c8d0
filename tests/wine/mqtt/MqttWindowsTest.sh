#!/usr/bin/env bash
# MQTT on Windows: the client tav_mqtt_smoke.exe on the cross-built libmosquitto
# and OpenSSL, under Wine, against Debian's mosquitto on free loopback ports
# (one plain listener, one TLS listener with a certificate of the test's own
# CA), with Debian's mosquitto_pub and mosquitto_sub on the other side:
#   - plain: it subscribes, takes what mosquitto_pub sends and publishes the
#     echo, which mosquitto_sub receives;
#   - TLS with the test's CA: the same, over TLS;
#   - TLS with another CA: the broker's certificate is refused, the program
#     fails with the TLS error and nothing is echoed.
# Usage: MqttWindowsTest.sh SMOKE.exe MQTT_PREFIX WINE WINEPREFIX
set -uo pipefail
smoke=$1 prefix=$2 wine=$3
export WINEPREFIX=$4
# A DLL that cannot be found is said.
export WINEDEBUG=-all,err+module
triplet=x86_64-w64-mingw32
# Only the cross-built libraries and the MinGW runtime (the GCC runtime, when
# the build links it as DLLs, and winpthreads), from their folders.
runtime=$(dirname "$("$triplet-g++-posix" -print-file-name=libstdc++-6.dll)")
export WINEPATH="Z:$prefix/bin;Z:$runtime;Z:/usr/$triplet/lib"

work=$(mktemp -d)
broker="" program="" subscriber=""
cleanup() {
    for pid in $program $subscriber $broker; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for log in "$work"/*.log; do
        [ -s "$log" ] && sed "s|^|    $(basename "$log"): |" "$log"
    done
    exit 1
}
wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; ++i)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
for tool in mosquitto mosquitto_pub mosquitto_sub openssl python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/deps.sh"
done

# The test's CA, another CA, and the broker's certificate for 127.0.0.1.
(
    cd "$work" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=tav-test-ca &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.crt -days 2 -subj /CN=tav-other-ca &&
        openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost &&
        printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >san.ext &&
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -extfile san.ext -out server.crt
) >"$work/openssl.log" 2>&1 || fail "cannot make the certificates"
rm -f "$work/openssl.log"

# Two free loopback ports; another pair when one was taken meanwhile.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
accepts() { python3 -c "import socket, sys; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null; }
for _ in $(seq 10); do
    plain=$(free_port) tls=$(free_port)
    [ "$plain" = "$tls" ] && continue
    # Run as root, mosquitto would become the user mosquitto, who cannot read
    # the test's folder.
    cat >"$work/mosquitto.conf" <<CONF
user $(id -un)
persistence false
log_dest file $work/broker.log
log_type error
log_type warning
log_type notice
allow_anonymous true
listener $plain 127.0.0.1
listener $tls 127.0.0.1
cafile $work/ca.crt
certfile $work/server.crt
keyfile $work/server.key
CONF
    mosquitto -c "$work/mosquitto.conf" 2>>"$work/broker.log" &
    broker=$!
    if wait_for 100 eval "accepts $plain && accepts $tls"; then break; fi
    kill "$broker" 2>/dev/null
    wait "$broker" 2>/dev/null
    broker=""
done
[ -n "$broker" ] || fail "the broker did not start"
ca_win=$("$wine" winepath -w "$work/ca.crt" 2>/dev/null | tr -d '\r')
other_win=$("$wine" winepath -w "$work/other-ca.crt" 2>/dev/null | tr -d '\r')
if [ -z "$ca_win" ] || [ -z "$other_win" ]; then fail "winepath failed"; fi

# One exchange: $1 the case's name, $2 the port, then the smoke program's and
# the Linux clients' extra options.
exchange() {
    local name=$1 port=$2 smoke_tls=$3
    shift 3
    local linux_tls=("$@") payload="hello-$name-$RANDOM"
    rm -f "$work"/*.log "$work/echo"
    stdbuf -oL mosquitto_sub -h 127.0.0.1 -p "$port" "${linux_tls[@]}" -t "tav/$name/out" -C 1 -W 60 -d \
        >"$work/sub.log" 2>&1 &
    subscriber=$!
    wait_for 300 grep -q 'SUBACK' "$work/sub.log" || fail "$name: mosquitto_sub did not subscribe"
    # shellcheck disable=SC2086 # the TLS options, none or two words
    "$wine" "$smoke" 127.0.0.1 "$port" "tav/$name/in" "tav/$name/out" $smoke_tls \
        >"$work/program.log" 2>&1 &
    program=$!
    wait_for 600 grep -q "^subscribed tav/$name/in" "$work/program.log" ||
        fail "$name: the Windows client did not subscribe within 60 s"
    mosquitto_pub -h 127.0.0.1 -p "$port" "${linux_tls[@]}" -t "tav/$name/in" -q 1 -m "$payload" \
        2>"$work/pub.log" || fail "$name: mosquitto_pub failed"
    wait "$program"
    local status=$?
    program=""
    [ "$status" -eq 0 ] || fail "$name: the Windows client ended with status $status"
    tr -d '\r' <"$work/program.log" | grep -qx "received tav/$name/in $payload" ||
        fail "$name: the Windows client did not receive \"$payload\""
    wait "$subscriber"
    subscriber=""
    grep -qx "echo: $payload" "$work/sub.log" || fail "$name: mosquitto_sub did not get \"echo: $payload\""
}

exchange plain "$plain" ""
exchange tls "$tls" "--cafile $ca_win" --cafile "$work/ca.crt"
plain_version=$(head -n 1 "$work/program.log" | tr -d '\r')

# A broker whose certificate the given CA did not sign: refused.
"$wine" "$smoke" 127.0.0.1 "$tls" tav/refused/in tav/refused/out --cafile "$other_win" \
    >"$work/program.log" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "other CA: the Windows client ended with status $status, not 1"
grep -q 'certificate verify failed' "$work/program.log" ||
    fail "other CA: the client's reason is not OpenSSL's \"certificate verify failed\""
grep -q '^subscribed' "$work/program.log" && fail "other CA: the client subscribed all the same"

echo "ok: $plain_version under Wine: plain and TLS exchanges with mosquitto_pub/sub, another CA refused"
