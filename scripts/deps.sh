#!/usr/bin/env bash
# Installs the Debian packages the project needs that are not there yet.
# Usage: scripts/deps.sh   (as root; otherwise it prints the line to run)
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config libsystemd-dev
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libgl-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth fonts-dejavu-core
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64
    dpkg-dev zip unzip x11-utils imagemagick python3 xdotool
    clang-14 libclang-rt-14-dev
    valgrind
    tzdata
    dpkg-dev lintian systemd man-db
    appstream desktop-file-utils shared-mime-info shellcheck groff-base adduser
    libmosquitto-dev mosquitto mosquitto-clients openssl
)

missing=()
for p in "${packages[@]}"; do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
        missing+=("$p")
    fi
done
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
