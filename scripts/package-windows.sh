#!/usr/bin/env bash
# Makes the Windows zip: tav4100.exe from the Windows build with the Qt DLLs
# and plugins it needs, the MinGW runtime DLLs, drivers.txt and the README, in
# one folder "tav4100". Every DLL that a file in the zip imports is checked to
# be in the zip or to be part of Windows.
# Usage: scripts/package-windows.sh [BUILD_DIR [ZIP]]
#   BUILD_DIR  the Windows build (default build-win, as scripts/test-windows.sh
#              makes it); ZIP default BUILD_DIR/tav4100-v161203-windows-x64.zip
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build-win}" && pwd)
zip=${2:-$build/tav4100-v161203-windows-x64.zip}
triplet=x86_64-w64-mingw32

qt=$(sed -n 's/^TAV_QT_WINDOWS_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ -z "$qt" ] || [ ! -f "$build/app/tav4100.exe" ]; then
    echo "$build is no Windows build with the windows; run scripts/test-windows.sh" >&2
    exit 1
fi
runtime=$(dirname "$("$triplet-g++-posix" -print-file-name=libstdc++-6.dll)")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
app=$stage/tav4100
mkdir -p "$app/platforms" "$app/styles"
cp "$build/app/tav4100.exe" "$app/"
cp "$qt/bin/Qt6Core.dll" "$qt/bin/Qt6Gui.dll" "$qt/bin/Qt6Widgets.dll" "$app/"
cp "$qt/plugins/platforms/qwindows.dll" "$app/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$app/styles/"
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" "/usr/$triplet/lib/libwinpthread-1.dll" "$app/"
# Text files with Windows line ends, as Notepad shows them.
sed 's/$/\r/' "$root/drivers.txt" >"$app/drivers.txt"
sed 's/$/\r/' "$root/README.md" >"$app/README.md"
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
