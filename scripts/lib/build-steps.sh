# shellcheck shell=bash
# Sourced by the build scripts (package.sh, package-windows.sh, qt-windows.sh,
# mqtt-windows.sh): what they need before they start, and how a step whose
# output goes to a log is told when it fails.
#
#   need_tools TOOL...     exits with status 1, naming the first TOOL that is
#                          not installed and how to install it
#   mingw_gcc_version      the version of Debian's MinGW-w64 C++ compiler
#                          (posix threads) up to its first "+" (12.2.0-14 of
#                          12.2.0-14+deb12u1+...), which names the cache
#                          folders of what is built with it; nothing when it
#                          is not installed
#   step_failed LOG WHAT   prints the last 40 lines of LOG, then "WHAT failed;
#                          the whole log: LOG", on standard error, and exits
#                          with status 1

need_tools() {
    local tool
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null; then
            echo "$tool is missing: run scripts/deps.sh" >&2
            exit 1
        fi
    done
}

mingw_gcc_version() {
    local version
    version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix 2>/dev/null) || return 0
    echo "${version%%+*}"
}

step_failed() {
    tail -n 40 "$1" >&2
    echo "$2 failed; the whole log: $1" >&2
    exit 1
}
