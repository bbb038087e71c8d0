#!/usr/bin/env bash
# Makes the Windows zip from a fresh clone: Qt for MinGW (scripts/qt-windows.sh,
# built once per machine), a Windows build of the three programs (no tests),
# and one folder "tav4100" with tav4100.exe, tav4100-sim.exe, tav4100-plan.exe,
# the Qt and MinGW runtime DLLs and plugins they need, the font the plan tool
# draws with, drivers.txt, a plain-text README, the example projects, the
# project's licence (LICENSE.txt, GPL-3.0-or-later) and the licence texts and
# notices of every part it carries, found from the files themselves
# (packaging/windows/notices.py with packaging/windows/parts.txt): a file that
# carries a part without a notice fails the zip. Every DLL that a file in the
# zip imports is checked to be in the zip or to be part of Windows.
# Environment: TAV_WINDOWS_PARTS, another table of parts (for its test).
# Usage: scripts/package-windows.sh [BUILD_DIR [ZIP]]
#   BUILD_DIR  the Windows build to use (default build-win-package, configured
#              here without tests; an existing one, such as the build-win of
#              scripts/test-windows.sh, is used as it is configured)
#   ZIP        default BUILD_DIR/tav4100-v161203-windows-x64.zip
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/build-steps.sh
. "$root/scripts/lib/build-steps.sh"
build=${1:-$root/build-win-package}
triplet=x86_64-w64-mingw32
font_dir=/usr/share/fonts/truetype/dejavu

need_tools "$triplet-g++-posix" "$triplet-objdump" "$triplet-strip" zip cmake ninja
if [ ! -f "$font_dir/DejaVuSans.ttf" ]; then
    echo "$font_dir/DejaVuSans.ttf is missing (fonts-dejavu-core): run scripts/deps.sh" >&2
    exit 1
fi

"$root/scripts/qt-windows.sh" >&2
qt=$("$root/scripts/qt-windows.sh" --print-prefix)
# The service's MQTT libraries (libmosquitto, OpenSSL), built once per machine.
"$root/scripts/mqtt-windows.sh" >&2
mqtt=$("$root/scripts/mqtt-windows.sh" --print-prefix)
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-w64-mingw32.cmake" \
        -DTAV_QT_WINDOWS_PREFIX:PATH="$qt" -DTAV_MQTT_WINDOWS_PREFIX:PATH="$mqtt" \
        -DTAV_BUILD_GUI=ON -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=OFF -DTAV_BUILD_FUZZ=OFF >/dev/null
fi
build=$(cd "$build" && pwd)
if ! grep -qxF "TAV_QT_WINDOWS_PREFIX:PATH=$qt" "$build/CMakeCache.txt"; then
    echo "$build is no Windows build against $qt" >&2
    exit 1
fi
if ! grep -qxF "TAV_MQTT_WINDOWS_PREFIX:PATH=$mqtt" "$build/CMakeCache.txt"; then
    echo "$build is no Windows build against the MQTT libraries in $mqtt" >&2
    exit 1
fi
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" \
    --target tav4100 tav4100-sim tav4100-plan tav4100-run >&2
zip=${2:-$build/tav4100-v161203-windows-x64.zip}
runtime=$(dirname "$("$triplet-g++-posix" -print-file-name=libstdc++-6.dll)")
qt_source=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
app=$stage/tav4100
mkdir -p "$app/platforms" "$app/styles" "$app/fonts" "$app/examples" "$app/licenses"
cp "$build/app/tav4100.exe" "$build/app/tav4100-sim.exe" "$build/tools/plan/tav4100-plan.exe" \
    "$build/run/tav4100-run.exe" "$app/"
cp "$mqtt/bin/libmosquitto.dll" "$mqtt/bin/libssl-3-x64.dll" "$mqtt/bin/libcrypto-3-x64.dll" "$app/"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$app/"
# The windows platform also serves the plan tool, which shows no window.
cp "$qt/plugins/platforms/qwindows.dll" "$app/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$app/styles/"
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" "/usr/$triplet/lib/libwinpthread-1.dll" "$app/"
cp "$font_dir/DejaVuSans.ttf" "$font_dir/DejaVuSans-Bold.ttf" "$app/fonts/"

# Text files with Windows line ends, as Notepad shows them.
crlf() { sed 's/\r$//; s/$/\r/' "$1" >"$2"; }
crlf "$root/drivers.txt" "$app/drivers.txt"
crlf "$root/packaging/windows/README.txt" "$app/README.txt"
for project in "$root"/examples/*.kmf; do cp "$project" "$app/examples/"; done
sed 's/`//g' "$root/examples/README.md" | crlf /dev/stdin "$app/examples/README.txt"

# The project's own licence: GPL-3.0-or-later, its text at the top.
if [ -f "$root/LICENSE" ]; then
    crlf "$root/LICENSE" "$app/LICENSE.txt"
else
    crlf /usr/share/common-licenses/GPL-3 "$app/LICENSE.txt"
fi

# Licences and notices. Qt's licence (LGPL-3, with the GPL-3 it builds on) and
# how this Qt was built: the script, the two files of scripts/lib it sources
# and the toolchain file it builds with, in the layout it runs from
# (licenses\qt\qt-windows.sh finds licenses\qt\lib and
# licenses\cmake\x86_64-w64-mingw32.cmake). The notices of every part the
# zip's files carry are found by packaging/windows/notices.py from the files
# themselves (their symbols, before they are stripped) and Debian's records
# (Debian's copyright file of Qt's source, the licence texts of that source,
# the copyright file of the package each runtime file and font came from); a
# file with a part that has no notice fails the zip.
licenses=$app/licenses
"$root/scripts/qt-windows.sh" --licenses "$stage/qt-licenses" >&2
mkdir -p "$licenses/qt/lib" "$licenses/qt-third-party" "$licenses/cmake"
cp "$stage/qt-licenses/qt/LGPL-3.0-only.txt" "$stage/qt-licenses/qt/GPL-3.0-only.txt" \
    "$stage/qt-licenses/qt/GPL-2.0-only.txt" "$licenses/qt/"
cp -r "$stage/qt-licenses/third-party"/. "$licenses/qt-third-party/"
cp "$root/scripts/qt-windows.sh" "$licenses/qt/qt-windows.sh"
cp "$root/scripts/lib/debian-sources.sh" "$root/scripts/lib/build-steps.sh" "$licenses/qt/lib/"
cp "$root/cmake/x86_64-w64-mingw32.cmake" "$licenses/cmake/x86_64-w64-mingw32.cmake"
cp /usr/share/common-licenses/GPL-3 "$licenses/GPL-3.txt"
# libmosquitto and OpenSSL: their licences and Debian's copyright files, the
# sources they were built from (sources.txt) and the script that built them.
# The build's own copy of them, as the cache keeps it (the script that built
# it with the pieces it sources).
mkdir -p "$licenses/mqtt"
cp -r "$mqtt/licenses"/. "$licenses/mqtt/"
qt_copyright=/usr/share/doc/libqt6core6/copyright
if [ ! -f "$qt_copyright" ]; then
    echo "$qt_copyright is missing (libqt6core6): run scripts/deps.sh" >&2
    exit 1
fi
python3 "$root/packaging/windows/notices.py" "$app" "${TAV_WINDOWS_PARTS:-$root/packaging/windows/parts.txt}" \
    "$qt_copyright" "$stage/qt-licenses" "$licenses" "$triplet-nm" \
    "libstdc++-6.dll=$runtime/libstdc++-6.dll" "libgcc_s_seh-1.dll=$runtime/libgcc_s_seh-1.dll" \
    "libwinpthread-1.dll=/usr/$triplet/lib/libwinpthread-1.dll" \
    "fonts/DejaVuSans.ttf=$font_dir/DejaVuSans.ttf" \
    "fonts/DejaVuSans-Bold.ttf=$font_dir/DejaVuSans-Bold.ttf" >"$stage/parts" || {
    echo "The zip is not made: a part it would carry has no notice (above)." >&2
    exit 1
}
cat >"$licenses/Qt-source.txt" <<NOTE
Qt $(sed -n 's/^\([0-9.]*\).*/\1/p' <<<"$qt_source") in this folder (Qt6Core.dll, Qt6Gui.dll, Qt6Widgets.dll,
platforms\\qwindows.dll, styles\\qwindowsvistastyle.dll) is licensed under the
GNU Lesser General Public License version 3 (qt\\LGPL-3.0-only.txt, which
builds on qt\\GPL-3.0-only.txt). You may replace these DLLs with your own
build of Qt.

Its source is Debian's source package qt6-base, version $qt_source:

    apt-get source qt6-base=$qt_source
    https://sources.debian.org/src/qt6-base/$qt_source/
    https://snapshot.debian.org/package/qt6-base/$qt_source/

built for 64-bit Windows with MinGW-w64 by qt\\qt-windows.sh (the script,
with every configure option it uses, and the two files of qt\\lib it sources)
and the toolchain file it builds with, cmake\\x86_64-w64-mingw32.cmake,
unchanged.

The libraries of Qt's source that Qt's DLLs carry, the GCC and MinGW-w64
runtime DLLs and the DejaVu fonts, each with its copyright, licence and
source, are listed in notices.txt, found from the files themselves:
$(sed 's/^/    /' "$stage/parts")
Portions of this software are copyright (c) The FreeType Project
(www.freetype.org). All rights reserved.
NOTE
find "$licenses" -type f \( -name '*.txt' -o -name 'LICEN[CS]E*' -o -name 'COPYING*' \) \
    -exec sed -i 's/\r$//; s/$/\r/' {} +

"$triplet-strip" --strip-unneeded "$app"/*.exe "$app"/*.dll "$app"/*/*.dll

# The imports: each one in the folder, or a DLL of Windows itself.
missing=0
while read -r file; do
    while read -r dll; do
        lower=${dll,,}
        [ -f "$app/$dll" ] && continue
        case $lower in
        kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | \
            oleaut32.dll | comdlg32.dll | winmm.dll | ws2_32.dll | imm32.dll | uxtheme.dll | \
            dwmapi.dll | shcore.dll | version.dll | netapi32.dll | userenv.dll | mpr.dll | \
            msvcrt.dll | opengl32.dll | d3d9.dll | d3d11.dll | dxgi.dll | setupapi.dll | \
            wtsapi32.dll | authz.dll | crypt32.dll | bcrypt.dll | ntdll.dll | comctl32.dll | \
            dwrite.dll | shlwapi.dll | d2d1.dll | winspool.drv | \
            api-ms-win-*.dll) ;;
        *)
            echo "${file#"$app/"} needs $dll, which is not in the zip" >&2
            missing=1
            ;;
        esac
    done < <("$triplet-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done < <(find "$app" -name '*.exe' -o -name '*.dll')
[ "$missing" -eq 0 ] || exit 1

rm -f "$zip"
(cd "$stage" && zip -qr9 "$zip" tav4100)
echo "$zip: $(stat -c %s "$zip") bytes"
