#!/usr/bin/env bash
# The Windows installer as an administrator uses it, under Wine in a fresh
# prefix of its own with one persistent Wine server:
#   - an older version installed silently into a folder named with /D=, then
#     the user's data: k41.dat in the program folder (where Wine lets the
#     program write it) and in %LOCALAPPDATA%\TAV4100, a project of the user's;
#   - this version installed silently over it: it goes to the same folder,
#     the settings stay as they were, and every file of the zip is there with
#     the same bytes; the installer carries its version information;
#   - the Start-menu shortcuts for all users (the program, the program on its
#     simulated board, the README), each pointing at its file; the simulated
#     board's shortcut started opens the simulated board's window;
#   - the .kmf association in HKCR (the ProgID, its icon and open command);
#     "start FILE.kmf" opens the program with that project (its window's
#     title names the file) on an X display of its own (Xvfb), and closing it
#     writes the settings with that project in them;
#   - the entry in Apps and features, with the version, the publisher, the
#     size, the icon and the uninstall commands;
#   - the quiet uninstall command from that entry: afterwards only the user's
#     data is left (k41.dat in the program folder, %LOCALAPPDATA%\TAV4100, the
#     project), and no shortcut, association or entry of the program.
# Usage: InstallerTest.sh SOURCE_DIR BUILD_DIR WINE [ZIP]
#   the installer is made from ZIP, or else from the zip that
#   scripts/package-windows.sh makes of the Windows build BUILD_DIR
set -uo pipefail
root=$1 build=$2 wine=$3 zip=${4:-}
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
as_a_user

work_folder
export WINEPREFIX=$work/prefix
fail_context() {
    show_logs "$work"
    show_desktop
}

[ -n "$zip" ] || make_zip "$root" "$build"
version=$(sed -n 's/^project(tav4100 VERSION \([0-9]*\.[0-9]*\) .*/\1/p' "$root/CMakeLists.txt")
tag=v${version/./}
"$root/scripts/installer-windows.sh" --zip "$zip" "$work" "$work/setup.exe" >"$work/installer.log" 2>&1 ||
    fail "no installer"
"$root/scripts/installer-windows.sh" --zip "$zip" --version 1.0 "$work" "$work/setup-old.exe" \
    >"$work/installer-old.log" 2>&1 || fail "no older installer"
rm -f "$work/installer.log" "$work/installer-old.log"
strings -el "$work/setup.exe" >"$work/strings"
grep -qxF "$version.0.0 ($tag)" "$work/strings" || fail "the installer has no version information $version.0.0 ($tag)"

# An X display of its own (Xvfb) for the whole Wine session: Wine's desktop
# process, started with the session, draws every window there.
start_xvfb
export DISPLAY=$display

# A fresh prefix, made in a session of its own; then one server for the rest.
fresh_prefix "$wine" "$WINEPREFIX" || fail "the fresh prefix could not be made"
drive=$WINEPREFIX/drive_c
# Wine names the Windows user after the Unix one.
user=$(id -un)
[ -d "$drive/users/$user" ] || fail "the prefix has no folder of the user $user"
folder_win='C:\Program Files\TAV4100 relay timer'
folder=$drive/Program\ Files/TAV4100\ relay\ timer
appdata=$drive/users/$user/AppData/Local/TAV4100
documents=$drive/users/$user/Documents
menu=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/TAV4100
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TAV4100'

# ---- the older version, into a folder of the administrator's choice
# The command line as an administrator types it: /D= last and unquoted, as
# NSIS wants it (wine itself would quote an argument with spaces).
setup_old=$("$wine" winepath -w "$work/setup-old.exe" 2>/dev/null | tr -d '\r')
"$wine" cmd /c "$setup_old /S /D=$folder_win" >"$work/setup-old.log" 2>&1 ||
    fail "the silent install of the older version failed (status $?)"
# The listing is the installer's last step: wait for it.
listed_old() { [ "$(reg_value "$key" DisplayVersion)" = "1.0" ]; }
wait_for 300 listed_old || fail "the older version is not listed as 1.0"
[ -f "$folder/tav4100.exe" ] || fail "the older version is not in $folder_win"
printf '2\r\nC:\\old\\project.kmf\r\n1\r\n0\r\n' >"$folder/k41.dat"
mkdir -p "$appdata" "$documents"
printf '3\r\n\r\n2\r\n1\r\n' >"$appdata/k41.dat"
cp "$root/examples/weekly-schedule.kmf" "$documents/My plan.kmf"
cp "$folder/k41.dat" "$work/k41-program.dat"
cp "$appdata/k41.dat" "$work/k41-appdata.dat"

# ---- this version over it: same folder, settings kept, every file there
"$wine" "$work/setup.exe" /S >"$work/setup.log" 2>&1 || fail "the silent upgrade failed (status $?)"
rm -f "$work"/setup*.log
[ "$(reg_value "$key" DisplayVersion)" = "$version" ] || fail "the upgrade is not listed as $version"
[ ! -d "$drive/Program Files/TAV4100" ] || fail "the upgrade went to C:\\Program Files\\TAV4100, not where the older one is"
cmp -s "$folder/k41.dat" "$work/k41-program.dat" || fail "the upgrade changed k41.dat in the program folder"
cmp -s "$appdata/k41.dat" "$work/k41-appdata.dat" || fail "the upgrade changed %LOCALAPPDATA%\\TAV4100\\k41.dat"
unzip -q "$zip" -d "$work/zip" || fail "the zip does not unpack"
files=0
while read -r file; do
    cmp -s "$work/zip/tav4100/$file" "$folder/$file" || fail "$file is missing or differs in the installation"
    files=$((files + 1))
done < <(cd "$work/zip/tav4100" && find . -type f | sed 's|^\./||')
[ -f "$folder/uninstall.exe" ] || fail "no uninstall.exe"

# ---- Start menu
for link in "TAV4100.lnk:tav4100.exe" "TAV4100 (simulated board).lnk:tav4100-sim.exe" "README.lnk:README.txt"; do
    name=${link%%:*} target=${link#*:}
    [ -f "$menu/$name" ] || fail "no Start-menu entry \"$name\""
    # A shortcut keeps its target's path (as ANSI or UTF-16 text).
    text=$(strings "$menu/$name"; strings -el "$menu/$name")
    grep -qiF "$folder_win\\$target" <<<"$text" || fail "\"$name\" does not point at $target"
done

# ---- association and the entry in Apps and features
[ "$(reg_value 'HKCR\.kmf')" = "TAV4100.Project" ] || fail ".kmf is not associated with TAV4100.Project"
command=$(reg_value 'HKCR\TAV4100.Project\shell\open\command')
[ "$command" = "\"$folder_win\\tav4100.exe\" \"%1\"" ] || fail "the open command is \"$command\""
icon=$(reg_value 'HKCR\TAV4100.Project\DefaultIcon')
[ "$icon" = "\"$folder_win\\tav4100.exe\",0" ] || fail "the project icon is \"$icon\""
[ "$(reg_value "$key" DisplayName)" = "TAV4100 $tag" ] || fail "DisplayName is \"$(reg_value "$key" DisplayName)\""
[ "$(reg_value "$key" Publisher)" = "TAV4100 project" ] || fail "no Publisher"
[ "$(reg_value "$key" DisplayIcon)" = "\"$folder_win\\tav4100.exe\",0" ] || fail "DisplayIcon is \"$(reg_value "$key" DisplayIcon)\""
[ "$(reg_value "$key" UninstallString)" = "\"$folder_win\\uninstall.exe\"" ] || fail "UninstallString is \"$(reg_value "$key" UninstallString)\""
quiet=$(reg_value "$key" QuietUninstallString)
[ "$quiet" = "\"$folder_win\\uninstall.exe\" /S" ] || fail "QuietUninstallString is \"$quiet\""
size=$(reg_value "$key" EstimatedSize)
kib=$(du -sk "$folder" | cut -f1)
# In KiB, as the folder holds it (du counts blocks, the installer bytes).
if ! [[ $size =~ ^0x[0-9a-f]+$ ]] || [ $((size)) -le $((kib * 9 / 10)) ] || [ $((size)) -gt $((kib * 11 / 10)) ]; then
    fail "EstimatedSize is $size, the folder holds $kib KiB"
fi

# ---- the shortcut and the association at work
has_window() { xwininfo -root -tree 2>/dev/null | grep -qF "\"$1\""; }
# Closes program $1 as a user does (WM_CLOSE to its windows) and waits until
# it has no X window left, hidden ones included: then it has ended.
has_program() { xwininfo -root -tree 2>/dev/null | grep -qF "(\"$1\" "; }
close_program() {
    "$wine" taskkill /IM "$1" >/dev/null 2>&1 || fail "no $1 to close"
    wait_for 300 eval "! has_program $1" || fail "$1 did not end within 30 s"
}

"$wine" start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\TAV4100\\TAV4100 (simulated board).lnk" \
    >"$work/start-sim.log" 2>&1 || fail "the simulated board's shortcut does not start"
# Wine starts a program slowly on a busy machine: minutes, not seconds.
wait_for 1800 has_window "TAV4100 relay board (simulated)" || fail "the shortcut opened no simulated board within 3 min"
close_program tav4100-sim.exe
rm -f "$work/start-sim.log"

"$wine" start "C:\\users\\$user\\Documents\\My plan.kmf" >"$work/start.log" 2>&1 || fail "start FILE.kmf failed"
wait_for 1800 has_window "TAV4100 $tag  <My plan.kmf>" || fail "start FILE.kmf opened no window titled \"TAV4100 $tag  <My plan.kmf>\" within 3 min"
close_program tav4100.exe
rm -f "$work/start.log"
# The program writes its settings as it ends, with the project it had open.
opened="C:\\users\\$user\\Documents\\My plan.kmf"
project_in_settings() { [ "$(sed -n 2p "$folder/k41.dat" | tr -d '\r' | sed 's|/|\\|g')" = "$opened" ]; }
wait_for 300 project_in_settings ||
    fail "the program's settings name \"$(sed -n 2p "$folder/k41.dat")\", not the project it opened"

# ---- the quiet uninstall, as Apps and features runs it
cp "$folder/k41.dat" "$work/k41-program.dat"
# The command line exactly as the entry has it, from a batch file (wine would
# quote the quotes of an argument).
printf '%s\r\n' "$quiet" >"$work/uninstall.bat"
"$wine" cmd /c "$("$wine" winepath -w "$work/uninstall.bat" 2>/dev/null | tr -d '\r')" >"$work/uninstall.log" 2>&1 ||
    fail "the quiet uninstall failed (status $?)"
# The uninstaller runs on from a copy of itself in the temporary folder.
wait_for 600 eval "[ ! -e \"\$folder/uninstall.exe\" ] && ! reg_exists '$key'" ||
    fail "the uninstall did not end within 60 s"
rm -f "$work/uninstall.log"
left=$(cd "$folder" 2>/dev/null && find . -mindepth 1 | sed 's|^\./||' | sort | tr '\n' ' ')
[ "$left" = "k41.dat " ] || fail "the program folder keeps \"$left\", not only k41.dat"
cmp -s "$folder/k41.dat" "$work/k41-program.dat" || fail "the uninstall changed k41.dat"
cmp -s "$appdata/k41.dat" "$work/k41-appdata.dat" || fail "the uninstall changed %LOCALAPPDATA%\\TAV4100\\k41.dat"
[ -f "$documents/My plan.kmf" ] || fail "the uninstall took the user's project"
[ ! -e "$menu" ] || fail "the Start-menu folder is still there"
! reg_exists 'HKCR\TAV4100.Project' || fail "the ProgID TAV4100.Project is still there"
[ -z "$(reg_value 'HKCR\.kmf')" ] || fail ".kmf is still associated"
! reg_exists 'HKLM\Software\TAV4100' || fail "HKLM\\Software\\TAV4100 is still there"

echo "ok: installer ($(stat -c %s "$work/setup.exe") bytes), $files files, upgrade kept the settings," \
    "shortcuts, association and uninstall entry work, uninstall left only the user's data"
