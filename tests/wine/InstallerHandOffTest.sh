#!/usr/bin/env bash
# The installed program as a Windows user meets it, under Wine in a fresh
# prefix of its own with one persistent Wine server and an X display of its
# own (Xvfb):
#   - an upgrade: an older version installed silently, then this one over it;
#     Apps and features lists the program once, as this version, with its
#     publisher and size, and the older entry is replaced, not doubled;
#   - "start FILE.kmf" on the association while the program runs with
#     another project: no second window, the running copy loads the project
#     (its window's title names the new file) and the second copy ends;
#   - the program started again from its shortcut without a file while it
#     runs: the box " 4100  is already running." (caption "Information"),
#     and the running copy keeps its project.
# Usage: InstallerHandOffTest.sh SOURCE_DIR BUILD_DIR WINE [ZIP]
#   the installer is made from ZIP, or else from the zip that
#   scripts/package-windows.sh makes of the Windows build BUILD_DIR
set -uo pipefail
root=$1 build=$2 wine=$3 zip=${4:-}
# shellcheck source=../support/shell/lib.sh
. "$root/tests/support/shell/lib.sh"
as_a_user
work_folder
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

start_xvfb
export DISPLAY=$display

fresh_prefix "$wine" "$work/prefix" || fail "the fresh prefix could not be made"
drive=$WINEPREFIX/drive_c
user=$(id -un)
folder=$drive/Program\ Files/TAV4100
documents=$drive/users/$user/Documents
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# ---- the upgrade: one entry, this version's
"$wine" "$work/setup-old.exe" /S >"$work/setup-old.log" 2>&1 || fail "the silent install of the older version failed"
listed_as() { [ "$(reg_value "$uninstall\\TAV4100" DisplayVersion)" = "$1" ]; }
wait_for 300 listed_as 1.0 || fail "the older version is not listed as 1.0"
"$wine" "$work/setup.exe" /S >"$work/setup.log" 2>&1 || fail "the silent upgrade failed"
wait_for 300 listed_as "$version" || fail "the upgrade is not listed as $version"
rm -f "$work"/setup*.log
# Every entry of Apps and features that names the program.
entries=$(listed_programs TAV4100)
[ "$entries" = 1 ] || fail "Apps and features lists the program $entries times after the upgrade"
[ "$(reg_value "$uninstall\\TAV4100" DisplayName)" = "TAV4100 $tag" ] || fail "the entry is not this version's"
[ "$(reg_value "$uninstall\\TAV4100" Publisher)" = "TAV4100 project" ] || fail "the entry has no publisher"
size=$(reg_value "$uninstall\\TAV4100" EstimatedSize)
[[ $size =~ ^0x[0-9a-f]+$ ]] && [ $((size)) -gt 0 ] || fail "the entry's size is \"$size\""

# ---- a double-click on a project while the program runs
cp "$root/examples/weekly-schedule.kmf" "$documents/First.kmf"
cp "$root/examples/weekly-schedule.kmf" "$documents/Second plan.kmf"
# The X windows of the program tav4100.exe that have a title (its main window
# and its boxes), as xwininfo names them.
titles() { xwininfo -root -tree 2>/dev/null | grep -F '("tav4100.exe" ' | sed -n 's/^ *0x[0-9a-f]* "\(.*\)": (.*/\1/p'; }
has_title() { titles | grep -qxF "$1"; }
# The processes of tav4100.exe in this test's prefix (Wine's tasklist lists none).
copies() {
    local proc count=0
    for proc in /proc/[0-9]*; do
        tr '\0' '\n' 2>/dev/null <"$proc/cmdline" | grep -qi 'tav4100\.exe$' || continue
        tr '\0' '\n' 2>/dev/null <"$proc/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
            count=$((count + 1))
    done
    echo "$count"
}

"$wine" start "C:\\users\\$user\\Documents\\First.kmf" >"$work/start-first.log" 2>&1 || fail "start First.kmf failed"
# Wine starts a program slowly on a busy machine: minutes, not seconds.
wait_for 1800 has_title "TAV4100 $tag  <First.kmf>" || fail "start First.kmf opened no window titled \"TAV4100 $tag  <First.kmf>\""
rm -f "$work/start-first.log"

"$wine" start "C:\\users\\$user\\Documents\\Second plan.kmf" >"$work/start-second.log" 2>&1 ||
    fail "start \"Second plan.kmf\" failed"
wait_for 1800 has_title "TAV4100 $tag  <Second plan.kmf>" ||
    fail "the running copy did not load \"Second plan.kmf\" (its window is titled \"$(titles | head -n 1)\")"
has_title "TAV4100 $tag  <First.kmf>" && fail "a second window shows First.kmf"
[ "$(titles | grep -c '^TAV4100 ')" = 1 ] || fail "more than one main window: $(titles | tr '\n' ';')"
# The second copy ends once the running copy took the project.
wait_for 600 eval '[ "$(copies)" = 1 ]' || fail "$(copies) copies of tav4100.exe run, not 1"
rm -f "$work/start-second.log"

# ---- started again without a file: the box, and the running copy as it was
"$wine" start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\TAV4100\\TAV4100.lnk" \
    >"$work/start-again.log" 2>&1 || fail "the shortcut does not start"
wait_for 1800 has_title "Information" || fail "the second copy showed no box \"Information\""
text=$(xwininfo -root -tree 2>/dev/null | grep -F '"Information"')
[ -n "$text" ] || fail "no box"
has_title "TAV4100 $tag  <Second plan.kmf>" || fail "the running copy lost its project"
[ "$(copies)" = 2 ] || fail "$(copies) copies of tav4100.exe run while the box is up, not 2"
rm -f "$work/start-again.log"

echo "ok: the upgrade is listed once, as $version; start FILE.kmf hands the project to the running" \
    "copy, which loads it; a start without a file shows the box and leaves the running copy as it was"
