#!/usr/bin/env bash
# The installer's service for one project, under Wine in a fresh prefix of its
# own with one persistent Wine server (Wine's service manager, sc.exe):
#   - a project that does not exist, named with /SERVICEPROJECT=: the silent
#     install ends with status 1, and no service is registered or listed;
#   - an older version installed silently with /SERVICEPROJECT=PATH: the
#     service NAME (the project's file name without .kmf) is registered to run
#     the installed tav4100-run.exe with that project, and listed under
#     HKLM\Software\TAV4100\Services; then a setting of the user's (k41.dat);
#   - this version installed silently over it: the service is still there,
#     with the same program and project and in the state it was in (sc query),
#     still listed; the setting is as it was; Apps and features lists the
#     program once, as this version;
#   - the quiet uninstall: the service is gone from the service manager
#     (sc query knows it no more) and from the list.
# Usage: InstallerServiceTest.sh SOURCE_DIR BUILD_DIR WINE [ZIP]
set -uo pipefail
root=$1 build=$2 wine=$3 zip=${4:-}
# shellcheck source=../support/shell/lib.sh
. "$root/tests/support/shell/lib.sh"
as_a_user
work_folder
fail_context() { show_logs "$work"; }

[ -n "$zip" ] || make_zip "$root" "$build"
unzip -l "$zip" 2>/dev/null | grep -qE '[[:space:]]tav4100/tav4100-run\.exe$' ||
    fail "$zip has no tav4100/tav4100-run.exe: the installer would have no service component"

version=$(sed -n 's/^project(tav4100 VERSION \([0-9]*\.[0-9]*\) .*/\1/p' "$root/CMakeLists.txt")
"$root/scripts/installer-windows.sh" --zip "$zip" "$work" "$work/setup.exe" >"$work/installer.log" 2>&1 ||
    fail "no installer"
"$root/scripts/installer-windows.sh" --zip "$zip" --version 1.0 "$work" "$work/setup-old.exe" \
    >"$work/installer-old.log" 2>&1 || fail "no older installer"
rm -f "$work/installer.log" "$work/installer-old.log"

fresh_prefix "$wine" "$work/prefix" || fail "the fresh prefix could not be made"
drive=$WINEPREFIX/drive_c
folder=$drive/Program\ Files/TAV4100
folder_win='C:\Program Files\TAV4100'
services='HKLM\Software\TAV4100\Services'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
mkdir -p "$drive/ProgramData/TAV4100"
cp "$root/examples/weekly-schedule.kmf" "$drive/ProgramData/TAV4100/shed.kmf"
project_win='C:\ProgramData\TAV4100\shed.kmf'
# What sc.exe says of the service NAME, without the carriage returns.
sc() { "$wine" sc "$@" 2>&1 | tr -d '\r'; }
service_state() { sc query "$1" | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'; }
# Its command line, as the service manager keeps it (Wine's sc.exe has no qc).
service_program() { reg_value "HKLM\\System\\CurrentControlSet\\Services\\$1" ImagePath; }
# Whether the service manager knows NAME (Windows says FAILED 1060 when not,
# Wine nothing).
service_exists() { sc query "$1" | grep -q '^SERVICE_NAME: '; }

# ---- a project that is not there
"$wine" "$work/setup-old.exe" /S '/SERVICEPROJECT=C:\ProgramData\TAV4100\nowhere.kmf' >"$work/setup-bad.log" 2>&1
status=$?
[ "$status" = 1 ] || fail "the install with a missing service project ended with $status, not 1"
! service_exists tav4100-run@nowhere || fail "a service \"nowhere\" is registered: $(sc query tav4100-run@nowhere)"
[ -z "$(reg_value "$services" nowhere)" ] || fail "the missing project's service is listed"
rm -f "$work/setup-bad.log"

# ---- the older version with the service
"$wine" "$work/setup-old.exe" /S "/SERVICEPROJECT=$project_win" >"$work/setup-old.log" 2>&1 ||
    fail "the silent install of the older version with a service failed (status $?)"
listed_as() { [ "$(reg_value "$uninstall\\TAV4100" DisplayVersion)" = "$1" ]; }
wait_for 300 listed_as 1.0 || fail "the older version is not listed as 1.0"
program=$(service_program tav4100-run@shed)
grep -qiF "$folder_win\\tav4100-run.exe" <<<"$program" || fail "the service tav4100-run@shed runs \"$program\""
grep -qiF "$project_win" <<<"$program" || fail "the service tav4100-run@shed's command \"$program\" does not name $project_win"
[ "$(reg_value "$services" shed)" = "$project_win" ] || fail "the service is not listed under $services"
state=$(service_state tav4100-run@shed)
[ -n "$state" ] || fail "sc query tav4100-run@shed gives no state: $(sc query tav4100-run@shed)"
printf '2\r\nC:\\old\\project.kmf\r\n1\r\n0\r\n' >"$folder/k41.dat"
cp "$folder/k41.dat" "$work/k41.dat"
rm -f "$work/setup-old.log"

# ---- this version over it
"$wine" "$work/setup.exe" /S >"$work/setup.log" 2>&1 || fail "the silent upgrade failed (status $?)"
wait_for 300 listed_as "$version" || fail "the upgrade is not listed as $version"
[ "$(service_program tav4100-run@shed)" = "$program" ] || fail "the upgrade changed the service to \"$(service_program tav4100-run@shed)\""
wait_for 300 eval '[ "$(service_state tav4100-run@shed)" = "$state" ]' ||
    fail "the service's state is $(service_state tav4100-run@shed) after the upgrade, $state before"
[ "$(reg_value "$services" shed)" = "$project_win" ] || fail "the upgrade dropped the service from the list"
cmp -s "$folder/k41.dat" "$work/k41.dat" || fail "the upgrade changed k41.dat"
entries=$(listed_programs TAV4100)
[ "$entries" = 1 ] || fail "Apps and features lists the program $entries times after the upgrade"
rm -f "$work/setup.log"

# ---- the quiet uninstall
quiet=$(reg_value "$uninstall\\TAV4100" QuietUninstallString)
printf '%s\r\n' "$quiet" >"$work/uninstall.bat"
"$wine" cmd /c "$("$wine" winepath -w "$work/uninstall.bat" 2>/dev/null | tr -d '\r')" >"$work/uninstall.log" 2>&1 ||
    fail "the quiet uninstall failed (status $?)"
wait_for 600 eval "[ ! -e \"\$folder/uninstall.exe\" ] && ! reg_exists '$uninstall\\TAV4100'" ||
    fail "the uninstall did not end within 60 s"
! service_exists tav4100-run@shed || fail "the service tav4100-run@shed is still registered: $(sc query tav4100-run@shed)"
! reg_exists "$services" || fail "$services is still there"
[ -f "$drive/ProgramData/TAV4100/shed.kmf" ] || fail "the uninstall took the service's project"
rm -f "$work/uninstall.log"

echo "ok: the service for one project is installed with /SERVICEPROJECT=, kept by the upgrade" \
    "(program, project, state $state) and removed by the uninstall"
