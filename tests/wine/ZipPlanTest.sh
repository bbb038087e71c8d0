#!/usr/bin/env bash
# The Windows zip as a user gets it: unpacked into a fresh folder and run under
# Wine with none of the build's paths and none of the tests' fonts.
#   - It carries the three programs, README.txt (plain text, no pictures),
#     drivers.txt, the example projects, and the licence texts and notices:
#     Qt's LGPL-3 with the GPL-3 and where its source comes from, the notices
#     of the libraries bundled in Qt's DLLs, winpthreads' copyright, the GCC
#     runtime library exception and the bundled font's licence.
#   - Each program file has a numeric file version, product and company names
#     and an application manifest (asInvoker, DPI aware, common controls 6).
#   - tav4100-plan --picture draws the lanes with text: the eight "Relay n"
#     labels are eight different shapes (empty boxes would all be alike), on
#     the platform plugin the zip carries and with no message box.
#   - tav4100-plan --zone is refused with its reason, as --help says.
# The picture is kept as BUILD_DIR/zip-plan-picture.png.
# Usage: ZipPlanTest.sh SOURCE_DIR BUILD_DIR WINE WINEPREFIX
set -uo pipefail
root=$1 build=$2 wine=$3
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
as_a_user
export WINEPREFIX=$4

work_folder
unpacked_zip "$root" "$build"

# ---- what the zip carries
for file in tav4100.exe tav4100-sim.exe tav4100-plan.exe tav4100-run.exe README.txt drivers.txt \
    platforms/qwindows.dll fonts/DejaVuSans.ttf examples/README.txt \
    libmosquitto.dll libssl-3-x64.dll libcrypto-3-x64.dll \
    licenses/Qt-source.txt licenses/qt/LGPL-3.0-only.txt licenses/qt/GPL-3.0-only.txt \
    licenses/qt/qt-windows.sh licenses/fonts-dejavu-core-copyright.txt \
    licenses/mqtt/mosquitto/LICENSE.txt licenses/mqtt/openssl/LICENSE.txt \
    licenses/mqtt/sources.txt licenses/mqtt/mqtt-windows.sh; do
    [ -s "$app/$file" ] || wrong "the zip has no $file"
done
for project in "$root"/examples/*.kmf; do
    cmp -s "$project" "$app/examples/$(basename "$project")" || wrong "the zip lacks examples/$(basename "$project")"
done
qt_source=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
grep -qF "qt6-base, version $qt_source" "$app/licenses/Qt-source.txt" || wrong "Qt-source.txt does not name qt6-base $qt_source"
grep -qF "qt-windows.sh" "$app/licenses/Qt-source.txt" || wrong "Qt-source.txt does not name the script that builds Qt"
grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$app/licenses/qt/LGPL-3.0-only.txt" || wrong "no LGPL-3 text"
for library in zlib libpng freetype harfbuzz-ng pcre2 double-conversion md4c blake2 sha3 easing tinycbor; do
    [ -s "$app/licenses/qt-third-party/$library/qt_attribution.json" ] || wrong "no notice of $library, which Qt bundles"
done
grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$app/licenses/gcc-mingw-w64-x86-64-posix-runtime-copyright.txt" ||
    wrong "no GCC runtime library exception"
grep -q "winpthreads" "$app/licenses/mingw-w64-x86-64-dev-copyright.txt" || wrong "no winpthreads copyright"
[ -e "$app/README.md" ] && wrong "README.md, whose pictures are not in the zip, is in it"
if grep -rlE '!\[|docs/|\.svg\)|\]\(' "$app"/*.txt "$app"/examples/*.txt >"$work/links"; then
    wrong "links to pictures or pages in: $(tr '\n' ' ' <"$work/links")"
fi
grep -q $'\r$' "$app/README.txt" || wrong "README.txt has no Windows line ends"

# ---- version information and manifest of each program file
for exe in tav4100 tav4100-sim tav4100-plan; do
    python3 - "$app/$exe.exe" <<'PY' || wrong "$exe.exe: version information or manifest"
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
assert at >= 0, "no VS_FIXEDFILEINFO"
ms, ls = struct.unpack_from("<II", data, at + 8)
assert (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) == (1, 61203, 0, 0), (ms, ls)
for name in ("CompanyName", "ProductName", "FileVersion"):
    assert name.encode("utf-16-le") in data, name
for needed in (b'level="asInvoker"', b"PerMonitorV2", b"Microsoft.Windows.Common-Controls",
               b'version="6.0.0.0"'):
    assert needed in data, needed
PY
done

# ---- the plan tool
cd "$app" || exit 1
picture='C:\users\Public\plan.png'
unix_picture=$WINEPREFIX/drive_c/users/Public/plan.png
rm -f "$unix_picture"
timeout 120 "$wine" tav4100-plan.exe 'examples\weekly-schedule.kmf' --from "2024-12-23 00:00:00" \
    --to "2024-12-30 00:00:00" --picture "$picture" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || wrong "tav4100-plan --picture: exit status $status: $(cat "$work/out" "$work/err")"
if [ -s "$unix_picture" ]; then
    cp "$unix_picture" "$build/zip-plan-picture.png"
    size=$(identify -format '%wx%h' "$unix_picture")
    [ "$size" = "1200x252" ] || wrong "the picture is $size, not 1200x252"
    # The labels' column, one band per relay: the ink of each band, trimmed,
    # as a black and white shape.
    shapes=$(for i in 0 1 2 3 4 5 6 7; do
        convert "$unix_picture" -crop "58x24+0+$((22 + i * 198 / 8))" +repage -fuzz 10% -trim +repage \
            -threshold 60% png:- 2>/dev/null | md5sum | cut -c1-32
    done | sort -u | wc -l)
    [ "$shapes" -eq 8 ] || wrong "the eight relay labels have $shapes shapes, not eight: no text"
else
    wrong "tav4100-plan --picture wrote no picture"
fi
# No window of its own and no message box: it ended by itself (timeout above).
timeout 60 "$wine" tav4100-plan.exe --help >"$work/help" 2>&1
grep -qi "not on Windows" "$work/help" || wrong "--help does not say that --zone is refused on Windows"
timeout 60 "$wine" tav4100-plan.exe 'examples\toggling.kmf' --from "2003-12-24 17:59:59" \
    --to "2003-12-24 18:00:05" --zone Europe/Berlin >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 2 ] || wrong "--zone Europe/Berlin: exit status $status, not 2"
grep -q "zone" "$work/err" || wrong "--zone Europe/Berlin refused without a reason: $(cat "$work/err")"

end_checks "ok: the zip is complete, its plan tool draws text and refuses --zone"
