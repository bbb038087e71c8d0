#!/usr/bin/env bash
# Builds the whole program and its tests as 64-bit Windows programs with
# MinGW-w64, against Qt built for MinGW from Debian's source (scripts/qt-windows.sh
# builds it once per machine, about six minutes on 15 cores, and keeps it in a
# cache folder), and runs them under Wine: the window tests on Qt's offscreen
# platform, the port tests against Wine's own service control manager and a
# kernel-mode test driver, and the zip started on an X display of its own.
# Usage: scripts/test-windows.sh   (TAV_WIN_BUILD overrides the build folder,
#        TAV_WINE_JOBS the number of Wine programs run at once)
# shellcheck source-path=SCRIPTDIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAV_WIN_BUILD:-$root/build-win}

wine=$(command -v wine64 || command -v wine || true)
for candidate in /usr/lib/wine/wine64 /usr/lib64/wine/wine64; do
    [ -n "$wine" ] && break
    [ -x "$candidate" ] && wine=$candidate
done
if [ -z "$wine" ]; then
    echo "Wine is missing: run scripts/deps.sh" >&2
    exit 1
fi
# shellcheck source=../tests/support/shell/wine-prefix.sh
. "$root/tests/support/shell/wine-prefix.sh"

"$root/scripts/qt-windows.sh"
qt=$("$root/scripts/qt-windows.sh" --print-prefix)
# The licence texts the zip carries, kept beside the Qt build (fetched once).
"$root/scripts/qt-windows.sh" --licenses "$build/qt-licenses" >/dev/null
# MQTT's libraries for MinGW (libmosquitto, OpenSSL), built once per machine.
"$root/scripts/mqtt-windows.sh"
mqtt=$("$root/scripts/mqtt-windows.sh" --print-prefix)

# A build folder configured before without this Qt (the programs then linked
# statically) starts afresh.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "TAV_QT_WINDOWS_PREFIX:PATH=$qt" "$build/CMakeCache.txt"; then
    rm -f "$build/CMakeCache.txt"
fi
cmake --preset windows -S "$root" -B "$build" -DTAV_QT_WINDOWS_PREFIX:PATH="$qt" \
    -DTAV_MQTT_WINDOWS_PREFIX:PATH="$mqtt" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

# The same prefix the build's CTest runs its programs in. Wine refuses a prefix
# that belongs to another user.
export WINEPREFIX=$build/wine WINEDEBUG=-all
if [ -e "$WINEPREFIX" ] && [ "$(stat -c %u "$WINEPREFIX")" != "$(id -u)" ]; then
    echo "$WINEPREFIX belongs to another user; remove it or set TAV_WIN_BUILD" >&2
    exit 1
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX (about twenty seconds)"
fi
# One server for the whole run, started before any test: without it every
# test program would start Wine (and its services) afresh, and under load a
# start can then fail inside Wine.
trap end_prefix EXIT
if ! fresh_prefix "$wine" "$WINEPREFIX"; then
    echo "The Wine prefix $WINEPREFIX cannot be made or started (Wine said it above)" >&2
    exit 1
fi
# The prefix answers once a program starts and prints.
answer=""
for _ in $(seq 60); do
    answer=$("$wine" cmd /c echo ready 2>&1 | tr -d '\r') || true
    [ "$answer" = "ready" ] && break
    sleep 1
done
if [ "$answer" != "ready" ]; then
    echo "The Wine prefix does not answer after 60 s; Wine said: $answer" >&2
    exit 1
fi

# Few Wine programs at once: each is a Windows process with Wine's services
# behind it, and the machine may be busy with other work.
jobs=${TAV_WINE_JOBS:-$(($(nproc) < 4 ? $(nproc) : 4))}
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --output-junit "$build/junit.xml"
