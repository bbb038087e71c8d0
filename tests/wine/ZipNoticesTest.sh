#!/usr/bin/env bash
# The Windows zip's notices, found from what its files carry:
#   - the zip names the project's licence (LICENSE.txt, GPL-3.0-or-later) and
#     carries, in licenses\notices.txt, the notices Qt's DLLs need beyond Qt's
#     own: FreeType's BDF, PCF and gzip (zlib) parts, SHA-3's BRG_ENDIAN
#     (BSD-2) and CC0 texts, the Unicode data licence, RFC 6234's SHA-2, and
#     the GCC runtime's licence with the GPL-3 text and where its source is;
#     the toolchain file and the files of scripts/lib that qt-windows.sh
#     needs to build Qt again are beside it, and it runs from there;
#   - a table of parts that lacks the line of a part the DLLs carry, or of a
#     file the zip carries, fails the zip script, which names what is missing.
# Usage: ZipNoticesTest.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root=$1 build=$2
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
work_folder
unpacked_zip "$root" "$build"
notices=$app/licenses/notices.txt

grep -q "GNU GENERAL PUBLIC LICENSE" "$app/LICENSE.txt" 2>/dev/null || wrong "no LICENSE.txt with the GPL"
grep -q "either version 3 of the License, or" "$app/README.txt" || wrong "README.txt does not name GPL-3.0-or-later"
[ -s "$notices" ] || fail "no licenses/notices.txt"
# what must be there | the line of notices.txt that shows it
rows=(
    "FreeType's BDF part|^Files: src/3rdparty/freetype/src/bdf/"
    "FreeType's PCF part|^Files: src/3rdparty/freetype/src/pcf/"
    "FreeType's gzip part (zlib)|^Files: src/3rdparty/freetype/src/gzip/"
    "FreeType's licence text|^License: FTL"
    "the zlib licence text|^License: Zlib"
    "SHA-3's BRG_ENDIAN header|^Files: src/3rdparty/sha3/brg_endian.h"
    "the BRG_ENDIAN (BSD-2) text|^License: brg-endian"
    "SHA-3's CC0 text|^License: CC0-1.0"
    "RFC 6234's SHA-2|^Files: src/3rdparty/rfc6234/"
    "the Unicode data|src/corelib/text/qunicodetables.cpp"
    "the Unicode licence text|^License: Unicode"
    "the GCC runtime|^== GCC runtime, in libgcc_s_seh-1.dll, libstdc\\+\\+-6.dll"
    "the GCC runtime's source|apt-get source gcc-mingw-w64="
    "the winpthreads source|apt-get source mingw-w64="
)
for row in "${rows[@]}"; do
    IFS='|' read -r what line <<<"$row"
    if grep -qE "$line" "$notices"; then echo "ok: $what"; else wrong "notices.txt lacks $what"; fi
done
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$app/licenses/gcc-mingw-w64-x86-64-posix-runtime-copyright.txt" ||
    wrong "no GCC Runtime Library Exception"
grep -q "GNU GENERAL PUBLIC LICENSE" "$app/licenses/GPL-3.txt" || wrong "no GPL-3 text for the GCC runtime"
cmp -s "$root/cmake/x86_64-w64-mingw32.cmake" "$app/licenses/cmake/x86_64-w64-mingw32.cmake" ||
    wrong "the toolchain file qt-windows.sh needs is not in licenses\\cmake"
grep -q 'cmake/x86_64-w64-mingw32.cmake' "$app/licenses/qt/qt-windows.sh" ||
    wrong "licenses\\qt\\qt-windows.sh does not use the toolchain file beside it"
for file in debian-sources.sh build-steps.sh; do
    cmp -s "$root/scripts/lib/$file" "$app/licenses/qt/lib/$file" ||
        wrong "scripts/lib/$file, which qt-windows.sh sources, is not in licenses\\qt\\lib"
done
# It runs from there: the same cache folder as the tree's own script.
[ "$(bash "$app/licenses/qt/qt-windows.sh" --print-prefix 2>&1)" = "$("$root/scripts/qt-windows.sh" --print-prefix)" ] ||
    wrong "licenses\\qt\\qt-windows.sh does not run where the zip has it"

# A table without the line a carried part needs, and one without the line of
# a carried file: the zip is not made, and the part or the file is named.
# line left out | what the script must name
broken=(
    "^zlib |src/3rdparty/zlib"
    "^SHA-3 |src/3rdparty/sha3"
    "^DejaVu fonts |fonts/DejaVuSans.ttf carries no part"
    "^GCC runtime |libstdc++-6.dll carries no part"
)
for row in "${broken[@]}"; do
    IFS='|' read -r left named <<<"$row"
    grep -vE "$left" "$root/packaging/windows/parts.txt" >"$work/parts.txt"
    rm -f "$work/broken.zip"
    if TAV_WINDOWS_PARTS=$work/parts.txt "$root/scripts/package-windows.sh" "$build" \
        "$work/broken.zip" >"$work/broken.out" 2>&1; then
        wrong "without the line \"$left\" the zip was made"
    elif [ -e "$work/broken.zip" ]; then
        wrong "without the line \"$left\" a zip was left"
    elif ! grep -qF "$named" "$work/broken.out"; then
        wrong "without the line \"$left\" the script did not name $named: $(grep notices: "$work/broken.out")"
    else
        echo "ok: without the line \"$left\" the zip is refused: $(grep -m1 -F "$named" "$work/broken.out")"
    fi
done
end_checks
