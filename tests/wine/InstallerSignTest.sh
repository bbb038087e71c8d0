#!/usr/bin/env bash
# The signed installer: with a code-signing certificate of the test's own
# (TAV_SIGN_PKCS12, its password in a file), scripts/installer-windows.sh signs
# the installer, and the files it installs carry their signatures too: the
# programs, the DLLs and the uninstaller the installer writes. Each is checked
# with osslsigncode against that certificate; against another one the check
# fails. Installed silently under Wine in a fresh prefix of its own.
# Usage: InstallerSignTest.sh SOURCE_DIR BUILD_DIR WINE [ZIP]
set -uo pipefail
root=$1 build=$2 wine=$3 zip=${4:-}
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
as_a_user

work_folder
fail_context() { show_logs "$work"; }
need_tools osslsigncode
[ -n "$zip" ] || make_zip "$root" "$build"

(
    cd "$work" &&
        for name in signer other; do
            openssl req -x509 -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.crt" -days 2 \
                -subj "/CN=TAV4100 test $name" -addext extendedKeyUsage=codeSigning \
                -addext keyUsage=digitalSignature || exit 1
        done &&
        printf 'test-secret\n' >password &&
        openssl pkcs12 -export -inkey signer.key -in signer.crt -out signer.pfx -passout file:password
) >"$work/openssl.log" 2>&1 || fail "cannot make the certificates"
rm -f "$work/openssl.log"

TAV_SIGN_PKCS12=$work/signer.pfx TAV_SIGN_PASSWORD_FILE=$work/password \
    "$root/scripts/installer-windows.sh" --zip "$zip" "$work" "$work/setup.exe" >"$work/installer.log" 2>&1 ||
    fail "no signed installer"
rm -f "$work/installer.log"

verify() { osslsigncode verify -CAfile "$work/$2.crt" -in "$1" >"$work/verify.log" 2>&1; }
verify "$work/setup.exe" signer || fail "the installer's signature does not verify"
verify "$work/setup.exe" other && fail "the installer verifies against a certificate that did not sign it"

fresh_prefix "$wine" "$work/prefix" || fail "the fresh prefix could not be made"
"$wine" "$work/setup.exe" /S >"$work/setup.log" 2>&1 || fail "the silent install failed"
rm -f "$work"/*.log
folder=$WINEPREFIX/drive_c/Program\ Files/TAV4100
files=0
while read -r file; do
    verify "$file" signer || fail "${file#"$folder/"} is not signed"
    files=$((files + 1))
done < <(find "$folder" -name '*.exe' -o -name '*.dll')
[ -f "$folder/uninstall.exe" ] || fail "no uninstall.exe"
[ "$files" -ge 10 ] || fail "only $files programs and DLLs installed"

echo "ok: the installer and its $files programs and DLLs (the uninstaller with them) are signed and verify"
