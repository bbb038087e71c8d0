#!/usr/bin/env bash
# MQTT on Windows: the client tav_mqtt_smoke.exe on the cross-built libmosquitto
# and OpenSSL, under Wine, against Debian's mosquitto on free loopback ports
# (one plain listener, one TLS listener with a certificate of the test's own
# CA), with Debian's mosquitto_pub and mosquitto_sub on the other side:
#   - plain: it subscribes, takes what mosquitto_pub sends and publishes the
#     echo, which mosquitto_sub receives;
#   - TLS with the test's CA: the same, over TLS;
#   - TLS with another CA: the broker's certificate is refused, the program
#     fails with the TLS error and nothing is echoed;
#   - TLS against Windows' trusted root store: refused while the test's CA is
#     not in it, the exchange works once it is (the CA is taken out again);
#   - a broker whose certificate the right CA signed for another name is
#     refused, with a CA file and with the root store.
# Usage: MqttWindowsTest.sh SMOKE.exe MQTT_PREFIX WINE WINEPREFIX
set -uo pipefail
smoke=$1 prefix=$2 wine=$3
# shellcheck source-path=SCRIPTDIR/../../support/shell source=lib.sh
. "$(dirname "$0")/../../support/shell/lib.sh"
export WINEPREFIX=$4
# A DLL that cannot be found is said.
export WINEDEBUG=-all,err+module
triplet=x86_64-w64-mingw32
# Only the cross-built libraries and the MinGW runtime (the GCC runtime, when
# the build links it as DLLs, and winpthreads), from their folders.
runtime=$(dirname "$("$triplet-g++-posix" -print-file-name=libstdc++-6.dll)")
export WINEPATH="Z:$prefix/bin;Z:$runtime;Z:/usr/$triplet/lib"

work_folder
broker="" program="" subscriber="" trusted=""
# The test's CA, while it is in Windows' root store, is taken out at the exit.
untrust() { [ -z "$trusted" ] || "$wine" "$smoke" --untrust "$trusted" >/dev/null 2>&1; }
at_exit untrust
at_exit 'for pid in $program $subscriber $broker; do kill "$pid" 2>/dev/null; done'
fail_context() { show_logs "$work"; }
need_tools mosquitto mosquitto_pub mosquitto_sub openssl python3

# The test's CA, another CA, and the broker's certificate for 127.0.0.1.
(
    cd "$work" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=tav-test-ca &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.crt -days 2 -subj /CN=tav-other-ca &&
        openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost &&
        printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >san.ext &&
        openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -extfile san.ext -out server.crt &&
        openssl req -newkey rsa:2048 -nodes -keyout wrong.key -out wrong.csr -subj /CN=elsewhere.test &&
        printf 'subjectAltName=DNS:elsewhere.test\n' >wrong.ext &&
        openssl x509 -req -in wrong.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
            -extfile wrong.ext -out wrong.crt &&
        openssl x509 -in ca.crt -outform DER -out ca.der
) >"$work/openssl.log" 2>&1 || fail "cannot make the certificates"
rm -f "$work/openssl.log"

# Two free loopback ports; another pair when one was taken meanwhile.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
accepts() { python3 -c "import socket, sys; socket.create_connection(('127.0.0.1', $1), 1)" 2>/dev/null; }
for _ in $(seq 10); do
    plain=$(free_port) tls=$(free_port) wrong=$(free_port)
    [ "$(printf '%s\n' "$plain" "$tls" "$wrong" | sort -u | wc -l)" -eq 3 ] || continue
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
listener $wrong 127.0.0.1
cafile $work/ca.crt
certfile $work/wrong.crt
keyfile $work/wrong.key
CONF
    mosquitto -c "$work/mosquitto.conf" 2>>"$work/broker.log" &
    broker=$!
    if wait_for 100 eval "accepts $plain && accepts $tls && accepts $wrong"; then break; fi
    kill "$broker" 2>/dev/null
    wait "$broker" 2>/dev/null
    broker=""
done
[ -n "$broker" ] || fail "the broker did not start"
ca_win=$(windows_path "$wine" "$work/ca.crt")
other_win=$(windows_path "$wine" "$work/other-ca.crt")
der_win=$(windows_path "$wine" "$work/ca.der")
if [ -z "$ca_win" ] || [ -z "$other_win" ] || [ -z "$der_win" ]; then fail "winepath failed"; fi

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


# A connection that must be refused for the broker's certificate: $1 the
# case, $2 the port, $3 the reason the client must give, then its TLS options.
refused() {
    local name=$1 port=$2 reason=$3
    shift 3
    "$wine" "$smoke" 127.0.0.1 "$port" "tav/$name/in" "tav/$name/out" "$@" >"$work/program.log" 2>&1
    local status=$?
    [ "$status" -eq 1 ] || fail "$name: the Windows client ended with status $status, not 1"
    grep -qF "$reason" "$work/program.log" || fail "$name: the client's reason is not \"$reason\""
    ! grep -q '^subscribed' "$work/program.log" || fail "$name: the client subscribed all the same"
}
# A broker whose certificate the given CA did not sign.
refused other-ca "$tls" "certificate verify failed" --cafile "$other_win"
# One signed by the right CA for another name: libmosquitto checks the name
# itself when it has a CA file; OpenSSL does with the root store's context.
refused wrong-name "$wrong" "host name verification failed" --cafile "$ca_win"

# Windows' root store: without the test's CA, refused; with it, trusted.
refused untrusted "$tls" "certificate verify failed" --system-store
"$wine" "$smoke" --trust "$der_win" >"$work/trust.log" 2>&1 || fail "cannot add the CA to the root store"
trusted=$der_win
exchange store "$tls" --system-store --cafile "$work/ca.crt"
grep -q '^root store: [1-9]' "$work/program.log" || fail "the root store gave no certificates"
refused wrong-name-store "$wrong" "certificate verify failed" --system-store
"$wine" "$smoke" --untrust "$der_win" >"$work/trust.log" 2>&1 || fail "cannot take the CA out of the root store"
trusted=""

echo "ok: $plain_version under Wine: plain and TLS exchanges with mosquitto_pub/sub (a CA file, and" \
    "Windows' root store), another CA, an untrusted one and another name refused"
