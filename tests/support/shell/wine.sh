# shellcheck shell=bash
# shellcheck disable=SC2154 # $work, made by work_folder (checks.sh)
# Part of the shell test library (lib.sh): the Windows zip and its programs
# under Wine. Needs $work (work_folder).
#
#   as_a_user                  the environment a user's Wine has: none of the
#                              build's paths, none of the tests' fonts or Qt
#                              platform, no display (each program is given the
#                              test's own), and Wine's debug messages off
#   make_zip ROOT BUILD        makes the zip of the Windows build BUILD with
#                              ROOT's scripts/package-windows.sh as
#                              $work/tav4100.zip and sets $zip to it
#   unpacked_zip ROOT BUILD    make_zip, then the zip unpacked into a fresh
#                              folder; $app is the program folder in it
#   start_program WINE EXE [ARG...]
#                              starts EXE from $app under Wine on $display, as
#                              a user starts it (its folder the current one),
#                              in the background, its output in $work/out and
#                              $work/err; $program is its process, ended (KILL)
#                              at the exit when it has not been waited for
#   install_test_driver WINE DRIVER.SYS
#                              installs the test driver as the service
#                              LPTIODRV in $WINEPREFIX, stopped and started on
#                              demand, as drivers.txt has the user install it;
#                              $driver_log is the log it writes. At the exit it
#                              is stopped and taken out again.
#   windows_path WINE FILE     the Windows name of FILE (winepath -w)
#   reg_value KEY [VALUE]      the data of VALUE (the default value without
#                              one) of the registry KEY, read by $wine's reg
#   reg_exists KEY             whether the registry KEY is there
#   listed_programs PREFIX     how many entries of Apps and features have a
#                              DisplayName that starts with PREFIX
#   show_desktop               the windows on $DISPLAY and the processes of
#                              the prefix, for a script's fail_context

as_a_user() {
    unset WINEPATH TAV_WINE_DLL_DIRS DISPLAY
    unset QT_PLUGIN_PATH QT_QPA_PLATFORM QT_QPA_FONTDIR
    unset WINEQT_PLUGIN_PATH WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR
    export WINEDEBUG=-all
}

make_zip() {
    local root=$1 build=$2
    zip=$work/tav4100.zip
    "$root/scripts/package-windows.sh" "$build" "$zip" >"$work/package.out" 2>&1 ||
        fail "no zip: $(tail -n 20 "$work/package.out")"
    rm -f "$work/package.out"
}

unpacked_zip() {
    make_zip "$1" "$2"
    rm -rf "$work/unpacked"
    unzip -q "$zip" -d "$work/unpacked" || fail "the zip does not unpack"
    # shellcheck disable=SC2034 # the script's own
    app=$work/unpacked/tav4100
}

program=""
start_program() {
    local wine=$1
    shift
    if [ -z "${program_ended_at_exit:-}" ]; then
        program_ended_at_exit=1
        at_exit '[ -n "$program" ] && kill -KILL "$program" 2>/dev/null'
    fi
    (cd "$app" && DISPLAY=$display exec "$wine" "$@" >"$work/out" 2>"$work/err") &
    # shellcheck disable=SC2034 # the script's own
    program=$!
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
reg_value() {
    local which=(/ve)
    [ -n "${2:-}" ] && which=(/v "$2")
    "$wine" reg query "$1" "${which[@]}" 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *[^ ].*  *REG_[A-Z_]*  *//p' | head -n 1
}
reg_exists() { "$wine" reg query "$1" >/dev/null 2>&1; }
listed_programs() {
    local uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' entry count=0
    while read -r entry; do
        case $(reg_value "$entry" DisplayName) in
        "$1"*) count=$((count + 1)) ;;
        esac
    done < <("$wine" reg query "$uninstall" 2>/dev/null | tr -d '\r' | grep -i '^HKEY_LOCAL_MACHINE\\.*\\Uninstall\\.')
    echo "$count"
}
show_desktop() {
    [ -n "${DISPLAY:-}" ] || return 0
    xwininfo -root -tree 2>&1 | grep -F -e '"' -e 'xwininfo' | sed 's/^ */    window: /'
    "$wine" tasklist 2>&1 | tr -d '\r' | sed 's/^/    process: /'
}
