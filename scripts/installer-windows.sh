#!/usr/bin/env bash
# Makes the Windows installer tav4100-setup-VERSION.exe with Debian's NSIS
# (makensis) from the Windows zip of scripts/package-windows.sh: the same
# program folder, installed into Program Files with Start-menu shortcuts, the
# .kmf association and an uninstaller listed in Apps and features
# (packaging/windows/installer/tav4100.nsi says what it does).
#
# Usage: scripts/installer-windows.sh [--zip ZIP] [--version X.Y] [BUILD_DIR [SETUP.exe]]
#   --zip ZIP      use this zip of scripts/package-windows.sh instead of making one
#   --version X.Y  the version the installer names (default: the project's own
#                  version, from CMakeLists.txt); for trying upgrades
#   BUILD_DIR      the Windows build that scripts/package-windows.sh packs
#                  (default build-win-package)
#   SETUP.exe      default BUILD_DIR/tav4100-setup-vVERSION.exe
# Signing, when TAV_SIGN_PKCS12 names a code-signing certificate with its key
# (a .pfx or .p12 file): every .exe and .dll of the folder, the uninstaller
# and the installer are signed with Debian's osslsigncode (SHA-256), with the
# password in the file TAV_SIGN_PASSWORD_FILE (if any) and a time stamp from
# the server TAV_SIGN_TIMESTAMP (if set).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Signs one file in place (also what NSIS runs on the uninstaller and the
# installer it writes).
sign_file() {
    local file=$1 options=(-pkcs12 "$TAV_SIGN_PKCS12" -h sha256 -n "TAV4100")
    [ -n "${TAV_SIGN_PASSWORD_FILE:-}" ] && options+=(-readpass "$TAV_SIGN_PASSWORD_FILE")
    [ -n "${TAV_SIGN_TIMESTAMP:-}" ] && options+=(-t "$TAV_SIGN_TIMESTAMP")
    rm -f "$file.signed"
    osslsigncode sign "${options[@]}" -in "$file" -out "$file.signed" >/dev/null ||
        { echo "cannot sign $file" >&2; rm -f "$file.signed"; return 1; }
    mv "$file.signed" "$file"
}
if [ "${1:-}" = "--sign-file" ]; then
    sign_file "${2:?--sign-file needs a file}"
    exit 0
fi

zip="" version=""
while [ $# -gt 0 ]; do
    case $1 in
    --zip) zip=${2:?--zip needs a file}; shift 2 ;;
    --version) version=${2:?--version needs X.Y}; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
    esac
done
build=${1:-$root/build-win-package}
if ! command -v makensis >/dev/null; then
    echo "makensis is missing (Debian's package nsis): run scripts/deps.sh" >&2
    exit 1
fi
signing=()
if [ -n "${TAV_SIGN_PKCS12:-}" ]; then
    if ! command -v osslsigncode >/dev/null; then
        echo "osslsigncode is missing (Debian's package osslsigncode): run scripts/deps.sh" >&2
        exit 1
    fi
    [ -r "$TAV_SIGN_PKCS12" ] || { echo "cannot read $TAV_SIGN_PKCS12" >&2; exit 1; }
    signing=(-DSIGN="$root/scripts/installer-windows.sh")
fi

# The one version of the project: CMakeLists.txt's project(... VERSION X.Y).
if [ -z "$version" ]; then
    version=$(sed -n 's/^project(tav4100 VERSION \([0-9]*\.[0-9]*\) .*/\1/p' "$root/CMakeLists.txt")
fi
if ! [[ $version =~ ^[0-9]+\.[0-9]+$ ]]; then
    echo "no version X.Y (\"$version\")" >&2
    exit 1
fi
tag=v${version/./} # 1.61203 -> v161203, as the programs show it
setup=${2:-$build/tav4100-setup-$tag.exe}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$zip" ]; then
    zip=$work/tav4100.zip
    "$root/scripts/package-windows.sh" "$build" "$zip" >&2
fi
unzip -q "$zip" -d "$work/stage"
stage=$work/stage/tav4100
if [ ! -f "$stage/tav4100.exe" ] || [ ! -f "$stage/tav4100-sim.exe" ] || [ ! -f "$stage/README.txt" ]; then
    echo "$zip has no tav4100/tav4100.exe, tav4100-sim.exe and README.txt" >&2
    exit 1
fi
if [ -e "$stage/uninstall.exe" ]; then
    echo "$zip carries an uninstall.exe of its own" >&2
    exit 1
fi

if [ ${#signing[@]} -gt 0 ]; then
    while read -r file; do sign_file "$file"; done < <(find "$stage" -name '*.exe' -o -name '*.dll')
fi

# The installer's list of files, and the uninstaller's list of the same files
# and of the folders they are in (the deepest first), each in NSIS's words.
# A name with a double quote or a dollar sign would need quoting that NSIS has
# no plain form for: such a file stops the build.
if find "$stage" -name '*[\"$`]*' | grep -q .; then
    echo "a file name in the zip has a quote or a dollar sign" >&2
    exit 1
fi
{
    (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort) | while read -r dir; do
        win=${dir//\//\\}
        echo "SetOutPath \"\$INSTDIR\\$win\""
        (cd "$stage/$dir" && find . -maxdepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r file; do
            echo "File \"$stage/$dir/$file\""
        done
    done
    echo "SetOutPath \"\$INSTDIR\""
    (cd "$stage" && find . -maxdepth 1 -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r file; do
        echo "File \"$stage/$file\""
    done
} >"$work/files.nsh"
{
    (cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r file; do
        echo "Delete \"\$INSTDIR\\${file//\//\\}\""
    done
    (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) | while read -r dir; do
        echo "RMDir \"\$INSTDIR\\${dir//\//\\}\""
    done
} >"$work/unfiles.nsh"

mkdir -p "$(dirname "$setup")"
started=$(date +%s.%N)
makensis -V2 -NOCD \
    -DVERSION="$version" -DVERSION_TAG="$tag" -DSTAGE="$stage" \
    -DFILES="$work/files.nsh" -DUNFILES="$work/unfiles.nsh" \
    -DICON="$root/resources/images/mainicon.ico" -DOUTFILE="$setup" "${signing[@]}" \
    "$root/packaging/windows/installer/tav4100.nsi" >"$work/makensis.log" 2>&1 || {
    cat "$work/makensis.log" >&2
    echo "makensis failed" >&2
    exit 1
}
elapsed=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
echo "$setup: $(stat -c %s "$setup") bytes, made by makensis in ${elapsed} s${signing:+ (signed)}"
