#!/usr/bin/env bash
# Installs the Debian packages a command needs that are not there yet, by
# purpose:
#   build      build the programs and run them (scripts/run.sh)
#   tests      the native suite, the sanitizers, valgrind, the fuzz targets
#   windows    the MinGW build, its tests under Wine and the zip
#   packaging  the Debian packages, their checks and the real systemd they
#              are tried in
# Usage: scripts/deps.sh [--print] [build|tests|windows|packaging ...]
#   (no list: all of them, as scripts/test.sh needs; as root; otherwise it
#   prints the line to run. --print only prints what is missing, one a line.)
set -euo pipefail

build=(
    build-essential cmake ninja-build pkg-config libsystemd-dev
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev libmosquitto-dev
)
tests=(
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    fonts-dejavu-core tzdata python3 groff-base
    clang-14 libclang-rt-14-dev
    valgrind
    mosquitto mosquitto-clients openssl
    xvfb xauth dbus-daemon at-spi2-core python3-pyatspi openbox xdotool x11-utils
)
windows=(
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 dpkg-dev
    xvfb xauth x11-utils xdotool imagemagick zip unzip fonts-dejavu-core
    nsis osslsigncode
)
packaging=(
    dpkg-dev debhelper lintian systemd man-db groff-base
    appstream desktop-file-utils shared-mime-info shellcheck
    debootstrap systemd-container
)

print=0
if [ "${1:-}" = --print ]; then
    print=1
    shift
fi
[ $# -gt 0 ] || set -- build tests windows packaging
packages=()
for list in "$@"; do
    case $list in
    build) packages+=("${build[@]}") ;;
    tests) packages+=("${tests[@]}") ;;
    windows) packages+=("${windows[@]}") ;;
    packaging) packages+=("${packaging[@]}") ;;
    *)
        echo "scripts/deps.sh: no list '$list' (build, tests, windows, packaging)" >&2
        exit 2
        ;;
    esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
        missing+=("$p")
    fi
done
if [ "$print" -eq 1 ]; then
    [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
    exit 0
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
