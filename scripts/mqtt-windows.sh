#!/usr/bin/env bash
# Builds what MQTT needs on 64-bit Windows (MinGW-w64, posix threads) from
# Debian's own sources, once per machine: the MQTT client library libmosquitto
# (no broker, no clients, no plugins, no C++ wrapper) and, for its TLS, OpenSSL's
# two libraries (libcrypto and libssl as DLLs: no openssl program, no tests, no
# manuals, no engines, no legacy provider). The result goes into a cache folder
# outside the checkout, named after the two Debian source versions and the
# compiler, with the licence texts of both in its licenses/ folder; it is reused
# when it is there.
#
# The versions are those of the host's own libmosquitto-dev and libssl3 (the
# libraries the Linux build links). When Debian's archive no longer offers that
# exact source (a security update replaced it), the newest source of the same
# package is built and the folder's sources.txt says which one.
#
# Usage: scripts/mqtt-windows.sh [--print-prefix | --licenses DIR]
#   --print-prefix  only print the folder the build goes to (built or not)
#   --licenses DIR  copy the licence texts of the build into DIR (builds first
#                   when the build is not there)
# Environment: TAV_MQTT_WIN_CACHE (default $XDG_CACHE_HOME/tav4100, else
# ~/.cache/tav4100), TAV_MQTT_WIN_JOBS (default: the number of cores, at most 12).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/debian-sources.sh
. "$(dirname "$0")/lib/debian-sources.sh"
# shellcheck source-path=SCRIPTDIR source=lib/build-steps.sh
. "$(dirname "$0")/lib/build-steps.sh"
triplet=x86_64-w64-mingw32

version_of() { dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true; }
mosquitto_host=$(version_of libmosquitto-dev)
openssl_host=$(version_of libssl3)
gcc_version=$(mingw_gcc_version)
if [ -z "$mosquitto_host" ] || [ -z "$openssl_host" ] || [ -z "$gcc_version" ]; then
    echo "libmosquitto-dev, libssl3 or g++-mingw-w64-x86-64-posix is missing: run scripts/deps.sh" >&2
    exit 1
fi
cache=${TAV_MQTT_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tav4100}
prefix=$cache/mqtt-mosquitto-$mosquitto_host-openssl-$openssl_host-mingw-gcc-$gcc_version-posix

if [ "${1:-}" = "--print-prefix" ]; then
    echo "$prefix"
    exit 0
fi
licenses_to=""
if [ "${1:-}" = "--licenses" ]; then
    licenses_to=${2:?--licenses needs a folder}
elif [ $# -gt 0 ]; then
    echo "usage: scripts/mqtt-windows.sh [--print-prefix | --licenses DIR]" >&2
    exit 2
fi

copy_licenses() {
    mkdir -p "$licenses_to"
    cp -r "$prefix/licenses"/. "$licenses_to"/
}

if [ -f "$prefix/.complete" ]; then
    if [ -n "$licenses_to" ]; then
        copy_licenses
    else
        echo "libmosquitto and OpenSSL for MinGW: $prefix (built before)"
    fi
    exit 0
fi

need_tools "$triplet-gcc-posix" "$triplet-ar" "$triplet-ranlib" "$triplet-windres" cmake ninja make perl

jobs=${TAV_MQTT_WIN_JOBS:-$(nproc)}
[ "$jobs" -gt 12 ] && jobs=12
work=$cache/work-mqtt-$gcc_version
rm -rf "$work" "$prefix"
started=$(date +%s)

mkdir -p "$work/src"
debian_sources "$work/apt"

# The version of source package $1 to build: $2 when the archive has it, else
# the newest the archive has.
pick_version() {
    local offered
    offered=$(apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p')
    if [ -z "$offered" ]; then
        echo "Debian's archive offers no source of $1" >&2
        return 1
    fi
    if grep -qxF "$2" <<<"$offered"; then
        echo "$2"
        return 0
    fi
    local newest="" v
    while read -r v; do
        if [ -z "$newest" ] || dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
    done <<<"$offered"
    echo "Debian's archive no longer has the source of $1 $2 (the host's); building $newest" >&2
    echo "$newest"
}
mosquitto_version=$(pick_version mosquitto "$mosquitto_host")
openssl_version=$(pick_version openssl "$openssl_host")

echo "Fetching Debian's source of mosquitto $mosquitto_version and openssl $openssl_version"
(cd "$work/src" && apt-get "${apt_options[@]}" source --download-only -qq \
    "mosquitto=$mosquitto_version" "openssl=$openssl_version")
dpkg-source --no-check -x "$work"/src/mosquitto_*.dsc "$work/src/mosquitto" >/dev/null
dpkg-source --no-check -x "$work"/src/openssl_*.dsc "$work/src/openssl" >/dev/null

# OpenSSL: only the libraries and their headers (build_libs, install_dev).
echo "Building OpenSSL $openssl_version for MinGW ($jobs jobs)"
mkdir -p "$work/build-openssl"
(
    cd "$work/build-openssl"
    CC="$triplet-gcc-posix" AR="$triplet-ar" RANLIB="$triplet-ranlib" RC="$triplet-windres" \
        perl "$work/src/openssl/Configure" mingw64 shared \
        no-tests no-legacy no-engine no-comp no-srp no-ssl3 no-dtls \
        no-idea no-mdc2 no-rc5 no-whirlpool no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 \
        --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl"
) >"$work/openssl-configure.log" 2>&1 ||
    step_failed "$work/openssl-configure.log" "Configuring OpenSSL"
nice make -C "$work/build-openssl" -j "$jobs" build_libs >"$work/openssl-build.log" 2>&1 ||
    step_failed "$work/openssl-build.log" "Building OpenSSL"
make -C "$work/build-openssl" install_dev >"$work/openssl-install.log" 2>&1 ||
    step_failed "$work/openssl-install.log" "Installing OpenSSL"

# libmosquitto: the C client library with TLS and threads (winpthreads). Its
# build names the pthreads of Microsoft's compiler on any Windows; with MinGW
# the thread library is winpthreads, so that branch is kept to MSVC.
echo "Building libmosquitto $mosquitto_version for MinGW"
perl -0pi -e 's/if \(WITH_THREADING\)\n(\s*add_definitions\("-DWITH_THREADING"\)\n\s*)if \(WIN32\)/if (WITH_THREADING)\n$1if (MSVC)/' \
    "$work/src/mosquitto/CMakeLists.txt"
perl -0pi -e 's/set \(PTHREAD_INCLUDE_DIR ""\)\n(\s*)else \(WIN32\)/set (PTHREAD_INCLUDE_DIR "")\n$1else (MSVC)/' \
    "$work/src/mosquitto/CMakeLists.txt"
if [ "$(grep -c '(MSVC)' "$work/src/mosquitto/CMakeLists.txt")" -ne 2 ]; then
    echo "mosquitto's CMakeLists.txt has changed: its thread library cannot be set for MinGW" >&2
    exit 1
fi
cmake -S "$work/src/mosquitto" -B "$work/build-mosquitto" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DOPENSSL_INCLUDE_DIR="$prefix/include" \
    -DOPENSSL_CRYPTO_LIBRARY="$prefix/lib/libcrypto.dll.a" \
    -DOPENSSL_SSL_LIBRARY="$prefix/lib/libssl.dll.a" \
    -DLIB_EAY="$prefix/lib/libcrypto.dll.a" -DSSL_EAY="$prefix/lib/libssl.dll.a" \
    -DWITH_TLS=ON -DWITH_TLS_PSK=ON -DWITH_EC=ON -DWITH_THREADING=ON \
    -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF \
    -DWITH_LIB_CPP=OFF -DWITH_CJSON=OFF -DWITH_SRV=OFF -DWITH_STATIC_LIBRARIES=OFF \
    -DDOCUMENTATION=OFF \
    >"$work/mosquitto-configure.log" 2>&1 ||
    step_failed "$work/mosquitto-configure.log" "Configuring libmosquitto"
# Its install rule leaves out the import library, which the linker needs.
{ nice cmake --build "$work/build-mosquitto" --parallel "$jobs" &&
    cmake --install "$work/build-mosquitto" &&
    cp "$work/build-mosquitto/lib/libmosquitto.dll.a" "$prefix/lib/"; } >"$work/mosquitto-build.log" 2>&1 ||
    step_failed "$work/mosquitto-build.log" "Building libmosquitto"
for file in bin/libmosquitto.dll bin/libssl-3-x64.dll bin/libcrypto-3-x64.dll \
    lib/libmosquitto.dll.a include/mosquitto.h include/openssl/ssl.h; do
    if [ ! -f "$prefix/$file" ]; then
        echo "The build has no $file" >&2
        exit 1
    fi
done
# Nothing of the build's own that a program does not need.
rm -rf "$prefix/lib/pkgconfig" "$prefix/lib/cmake" "$prefix/ssl" "$prefix/lib/libcrypto.a" "$prefix/lib/libssl.a"

# The licence texts: each library's own and Debian's record of its copyright.
kept=$prefix/licenses
mkdir -p "$kept/mosquitto" "$kept/openssl"
cp "$work/src/mosquitto/LICENSE.txt" "$work/src/mosquitto/epl-v20" "$work/src/mosquitto/edl-v10" "$kept/mosquitto/"
cp "$work/src/mosquitto/debian/copyright" "$kept/mosquitto/debian-copyright"
cp "$work/src/openssl/LICENSE.txt" "$kept/openssl/"
cp "$work/src/openssl/debian/copyright" "$kept/openssl/debian-copyright"
mkdir -p "$kept/lib"
cp "$root/scripts/mqtt-windows.sh" "$kept/mqtt-windows.sh"
cp "$root/scripts/lib/debian-sources.sh" "$root/scripts/lib/build-steps.sh" "$kept/lib/"
cat >"$prefix/sources.txt" <<NOTE
libmosquitto.dll: Debian's source package mosquitto $mosquitto_version (apt-get source mosquitto=$mosquitto_version)
libssl-3-x64.dll, libcrypto-3-x64.dll: Debian's source package openssl $openssl_version (apt-get source openssl=$openssl_version)
built for 64-bit Windows with MinGW-w64 GCC $gcc_version (posix threads) by mqtt-windows.sh
NOTE
cp "$prefix/sources.txt" "$kept/sources.txt"

rm -rf "$work"
touch "$prefix/.complete"
echo "libmosquitto and OpenSSL for MinGW built in $(($(date +%s) - started)) s: $prefix"
[ -n "$licenses_to" ] && copy_licenses
exit 0
