#!/usr/bin/env bash
# Builds the plain C++ libraries (schedule, port, ...) and their tests as 64-bit
# Windows programs with MinGW-w64, and runs them under Wine, the port tests
# against Wine's own service control manager.
# Usage: scripts/test-windows.sh   (TAV_WIN_BUILD overrides the build folder)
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
wineserver=$(command -v wineserver || true)
[ -z "$wineserver" ] && wineserver=$(dirname "$wine")/wineserver

cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
    -DTAV_BUILD_GUI=OFF -DTAV_BUILD_BENCH=OFF -DTAV_BUILD_FUZZ=OFF
cmake --build "$build" --parallel "$(nproc)"

# The same prefix the build's CTest runs its programs in. Wine refuses a prefix
# that belongs to another user.
export WINEPREFIX=$build/wine WINEDEBUG=-all
if [ -e "$WINEPREFIX" ] && [ "$(stat -c %u "$WINEPREFIX")" != "$(id -u)" ]; then
    echo "$WINEPREFIX belongs to another user; remove it or set TAV_WIN_BUILD" >&2
    exit 1
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix $WINEPREFIX (about ten seconds)"
fi
mkdir -p "$WINEPREFIX"
# One server for the whole run: without it every test program would start Wine
# (and its services) afresh.
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT
"$wine" wineboot -i >/dev/null 2>&1

ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
