# shellcheck shell=bash source-path=SCRIPTDIR
# Sourced by the tests of the Windows zip and of its programs under Wine. Needs
# checks.sh's $work (work_folder); brings wine-prefix.sh with it.
#
#   as_a_user                  the environment a user's Wine has: none of the
#                              build's paths, none of the tests' fonts or Qt
#                              platform, no display (each program is given the
#                              test's own), and Wine's debug messages off
#   unpacked_zip ROOT BUILD    makes the zip of the Windows build BUILD with
#                              ROOT's scripts/package-windows.sh as
#                              $work/tav4100.zip, unpacks it into a fresh
#                              folder and sets $app to the program folder in it
#   install_test_driver WINE DRIVER.SYS
#                              installs the test driver as the service
#                              LPTIODRV in $WINEPREFIX, stopped and started on
#                              demand, as drivers.txt has the user install it;
#                              $driver_log is the log it writes. At the exit it
#                              is stopped and taken out again.
#   windows_path WINE FILE     the Windows name of FILE (winepath -w)

# shellcheck disable=SC2154 # $work is made by checks.sh's work_folder
# shellcheck source=checks.sh
declare -F wait_for >/dev/null || . "${BASH_SOURCE[0]%/*}/checks.sh"
# shellcheck source=wine-prefix.sh
. "${BASH_SOURCE[0]%/*}/wine-prefix.sh"

as_a_user() {
    unset WINEPATH TAV_WINE_DLL_DIRS DISPLAY
    unset QT_PLUGIN_PATH QT_QPA_PLATFORM QT_QPA_FONTDIR
    unset WINEQT_PLUGIN_PATH WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR
    export WINEDEBUG=-all
}

unpacked_zip() {
    local root=$1 build=$2
    "$root/scripts/package-windows.sh" "$build" "$work/tav4100.zip" >"$work/package.out" 2>&1 ||
        fail "no zip: $(tail -n 20 "$work/package.out")"
    rm -f "$work/package.out"
    rm -rf "$work/unpacked"
    unzip -q "$work/tav4100.zip" -d "$work/unpacked" || fail "the zip does not unpack"
    # shellcheck disable=SC2034 # the script's own
    app=$work/unpacked/tav4100
}

install_test_driver() {
    local wine=$1 driver=$2
    test_driver_wine=$wine
    test_driver_file=$WINEPREFIX/drive_c/windows/system32/drivers/LPTIODRV.SYS
    driver_log=$WINEPREFIX/drive_c/windows/temp/LPTIODRV.log
    at_exit remove_test_driver
    cp "$driver" "$test_driver_file" || fail "cannot install the driver file"
    rm -f "$driver_log"
    "$wine" sc create LPTIODRV type= kernel start= demand \
        binPath= 'C:\windows\SYSTEM32\DRIVERS\LPTIODRV.SYS' >/dev/null 2>&1 || fail "sc create failed"
}

remove_test_driver() {
    "$test_driver_wine" sc stop LPTIODRV >/dev/null 2>&1
    "$test_driver_wine" sc delete LPTIODRV >/dev/null 2>&1
    rm -f "$test_driver_file" "$driver_log"
}

windows_path() {
    "$1" winepath -w "$2" 2>/dev/null | tr -d '\r'
}
