#!/usr/bin/env bash
# Checks the headless package in a real systemd: boots a Debian 12 container
# (systemd as PID 1, no network but its own loopback), installs the built
# tav4100-run package in it and runs instances of the unit on the simulated
# board, with TAV4100_BOARD_STATE giving a port that is missing, busy or
# failing. Each check prints its own result line; the last line counts them
# ("package checks: N passed, N failed"), as scripts/test-package.sh does.
#
# The container's root is made once with debootstrap from the machine's own
# Debian mirror and kept outside the checkout, named after the date of the
# machine's package lists: $TAV_SYSTEMD_ROOT_CACHE, else $XDG_CACHE_HOME/tav4100,
# else ~/.cache/tav4100. Each run boots a copy of it (an overlay), so the cached
# root stays as made.
#
# Usage: scripts/test-systemd.sh [--print-root | --prepare-root] [DEB...]
#   --print-root    only print the folder the cached root goes to
#   --prepare-root  only make the cached root (when missing) and print it
#   DEB...          the packages to test (default: build them with
#                   scripts/package.sh)
# Needs root (debootstrap, systemd-nspawn, nsenter).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# ---- the cached root
cache=${TAV_SYSTEMD_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tav4100}
suite=bookworm
# What the root holds besides the minimal base: systemd as init, the bus, man
# pages (systemd-analyze verify looks up the unit's Documentation=), and the
# libraries the runner links.
include=systemd,systemd-sysv,dbus,man-db,libmosquitto1
lists_date() {  # the newest Date: of the machine's package lists, as YYYYMMDD
    local file newest=0 stamp
    for file in /var/lib/apt/lists/*_InRelease /var/lib/apt/lists/*_Release; do
        [ -f "$file" ] || continue
        stamp=$(sed -n 's/^Date: //p' "$file" | head -n 1)
        [ -n "$stamp" ] || continue
        stamp=$(date -u -d "$stamp" +%Y%m%d) || continue
        [ "$stamp" -gt "$newest" ] && newest=$stamp
    done
    echo "$newest"
}
root_dir() {
    echo "$cache/systemd-root-$suite-$(lists_date)-$(echo "$include" | md5sum | cut -c1-8)"
}
# The Debian mirror the machine's own apt sources name.
mirror() {
    local uri
    uri=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
        awk -v RS= '/(^|\n)Suites:[^\n]*'"$suite"'([ \n]|$)/ && !/(^|\n)Enabled: *no/' |
        sed -n 's/^URIs: *\([^ ]*\).*/\1/p' | grep -v -- '-security' | head -n 1)
    if [ -z "$uri" ]; then
        uri=$(grep -hs '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
            awk -v s="$suite" '$0 ~ " " s "( |$)" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' |
            grep -v -- '-security' | head -n 1)
    fi
    [ -n "$uri" ] || { echo "no Debian mirror for $suite in /etc/apt/sources*" >&2; return 1; }
    echo "$uri"
}
prepare_root() {
    local dir
    dir=$(root_dir)
    if [ -f "$dir/.complete" ]; then
        echo "$dir"
        return 0
    fi
    rm -rf "$dir.new"
    mkdir -p "$cache"
    echo "Making the container's root $dir (debootstrap, about a minute)" >&2
    timeout 900 debootstrap --variant=minbase --include="$include" "$suite" "$dir.new" "$(mirror)" \
        >"$cache/debootstrap.log" 2>&1 || {
        tail -n 20 "$cache/debootstrap.log" >&2
        return 1
    }
    # No login prompt to wait for, no name to ask the network for.
    rm -f "$dir.new/etc/systemd/system/getty.target.wants/"* 2>/dev/null || true
    echo tav4100-test >"$dir.new/etc/hostname"
    touch "$dir.new/.complete"
    rm -rf "$dir"
    mv "$dir.new" "$dir"
    echo "$dir"
}

case "${1:-}" in
--print-root)
    root_dir
    exit 0
    ;;
--prepare-root)
    prepare_root
    exit 0
    ;;
esac
