#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (MinGW-w64) from Debian's own source of Qt's base
# module, the same version as the host Qt, once per machine: only Core, Gui,
# Widgets, Test and the Windows and offscreen platform plugins, with the host's
# moc, rcc and uic. The result goes into a cache folder outside the checkout,
# named after the Qt version and the compiler, and is reused when it is there.
#
# Usage: scripts/qt-windows.sh [--print-prefix | --licenses DIR]
#   --print-prefix  only print the folder the build goes to (built or not)
#   --licenses DIR  copy into DIR the licence texts of that Qt source: Qt's own
#                   and those of the libraries Qt bundles (kept in the cache
#                   folder; fetched from Debian's source once when missing)
# Environment: TAV_QT_WIN_CACHE (default $XDG_CACHE_HOME/tav4100, else
# ~/.cache/tav4100), TAV_QT_WIN_JOBS (default: the number of cores, at most 12).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/debian-sources.sh
. "$(dirname "$0")/lib/debian-sources.sh"
# shellcheck source-path=SCRIPTDIR source=lib/build-steps.sh
. "$(dirname "$0")/lib/build-steps.sh"

qt_source=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null || true)
gcc_version=$(mingw_gcc_version)
if [ -z "$qt_source" ] || [ -z "$gcc_version" ]; then
    echo "qt6-base-dev or g++-mingw-w64-x86-64-posix is missing: run scripts/deps.sh" >&2
    exit 1
fi
qt_version=${qt_source%%+*}   # 6.4.2+dfsg-10 -> 6.4.2
cache=${TAV_QT_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tav4100}
prefix=$cache/qt-$qt_version-mingw-gcc-$gcc_version-posix

if [ "${1:-}" = "--print-prefix" ]; then
    echo "$prefix"
    exit 0
fi

# The libraries of Qt's source that this build bundles (src/3rdparty), as the
# DLLs show them: Core has zlib, PCRE2, double-conversion, BLAKE2, SHA-3,
# the easing equations and TinyCBOR; Gui has libpng, FreeType, HarfBuzz and md4c.
bundled=(zlib pcre2 double-conversion blake2 sha3 easing tinycbor libpng freetype harfbuzz-ng md4c)
licenses=$cache/licenses-qt6-base-$qt_source

# Fetches Debian's source of qt6-base into $work/src/qtbase.
fetch_source() {
    mkdir -p "$work/src"
    echo "Fetching Debian's source of qt6-base $qt_source"
    debian_sources "$work/apt"
    (cd "$work/src" && apt-get "${apt_options[@]}" source --download-only -qq "qt6-base=$qt_source")
    local dsc
    dsc=$(ls "$work"/src/qt6-base_*.dsc)
    dpkg-source --no-check -x "$dsc" "$work/src/qtbase" >/dev/null
}

# Keeps the licence texts of the source in $licenses: Qt's own (LICENSES/ and
# the LICENSE.* files) and, per bundled library, its licence files and Qt's
# attribution record (qt_attribution.json: name, version, licence, copyright).
keep_licenses() {
    local src=$work/src/qtbase kept=$licenses.new
    rm -rf "$kept"
    mkdir -p "$kept/qt" "$kept/third-party"
    cp "$src"/LICENSE.* "$kept/qt/" 2>/dev/null || true
    [ -d "$src/LICENSES" ] && cp "$src"/LICENSES/* "$kept/qt/"
    for name in "${bundled[@]}"; do
        local dir=$src/src/3rdparty/$name
        if [ ! -d "$dir" ]; then
            echo "The Qt source has no src/3rdparty/$name" >&2
            return 1
        fi
        mkdir -p "$kept/third-party/$name"
        (cd "$dir" && find . -maxdepth 2 -type f \( -iname 'LICENSE*' -o -iname 'LICENCE*' \
            -o -iname 'COPYING*' -o -iname 'FTL.TXT' -o -name 'qt_attribution.json' \) -print0 |
            xargs -0 -r cp --parents -t "$kept/third-party/$name")
        if [ -z "$(ls -A "$kept/third-party/$name")" ]; then
            echo "No licence text found in src/3rdparty/$name" >&2
            return 1
        fi
    done
    rm -rf "$licenses"
    mv "$kept" "$licenses"
}

if [ "${1:-}" = "--licenses" ]; then
    target=${2:?--licenses needs a folder}
    if [ ! -d "$licenses" ]; then
        work=$cache/work-licenses-$qt_version
        rm -rf "$work"
        fetch_source
        keep_licenses
        rm -rf "$work"
    fi
    mkdir -p "$target"
    cp -r "$licenses"/. "$target"/
    exit 0
fi

if [ -f "$prefix/.complete" ]; then
    echo "Qt $qt_version for MinGW: $prefix (built before)"
    exit 0
fi

jobs=${TAV_QT_WIN_JOBS:-$(nproc)}
[ "$jobs" -gt 12 ] && jobs=12
work=$cache/work-$qt_version-$gcc_version
rm -rf "$work" "$prefix"
started=$(date +%s)

fetch_source
keep_licenses

# Built with the project's MinGW toolchain file; the host Qt gives the tools.
echo "Configuring Qt $qt_version for MinGW into $prefix"
cmake -S "$work/src/qtbase" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_tabletevent=OFF \
    -DINPUT_opengl=desktop \
    -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    >"$work/configure.log" 2>&1 ||
    step_failed "$work/configure.log" "Configuring Qt"
echo "Building Qt ($jobs jobs)"
nice cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 ||
    step_failed "$work/build.log" "Building Qt"
cmake --install "$work/build" >"$work/install.log" 2>&1
for plugin in platforms/qwindows.dll platforms/qoffscreen.dll; do
    if [ ! -f "$prefix/plugins/$plugin" ]; then
        echo "The Qt build has no $plugin" >&2
        exit 1
    fi
done
rm -rf "$work"
touch "$prefix/.complete"
echo "Qt $qt_version for MinGW built in $(($(date +%s) - started)) s: $prefix"
