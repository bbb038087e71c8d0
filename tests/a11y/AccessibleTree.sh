#!/usr/bin/env bash
# The windows as a screen reader reads them: the real program (tav4100-sim)
# on an X display of its own (Xvfb), in a D-Bus session of the test's own,
# its accessibility tree read through AT-SPI by AccessibleTree.py, which
# says what it checks. The program allows one copy per user, and other
# suites run copies of it beside this one: where a namespace can be made, the
# test runs in network and mount namespaces of its own with a fresh /tmp;
# elsewhere it runs as it is, under the CTest lock.
# Usage: AccessibleTree.sh PROGRAM
# Exit status: 0 passed, 1 failed, 77 a package is missing (the apt-get line
# is printed).
set -uo pipefail
# shellcheck source-path=SCRIPTDIR/../support/shell source=lib.sh
. "$(dirname "$0")/../support/shell/lib.sh"
run_apart "$0" "$@" || echo "No namespace of its own here: the test runs beside other copies."
program=$(realpath "$1")
checks=$(realpath "$(dirname "$0")/AccessibleTree.py")
python=/usr/bin/python3 # Debian's, which has the pyatspi module

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v dbus-run-session >/dev/null || missing+=(dbus-daemon)
[ -e /usr/libexec/at-spi-bus-launcher ] || missing+=(at-spi2-core)
"$python" -c "import gi; gi.require_version('Atspi', '2.0'); import pyatspi" 2>/dev/null ||
    missing+=(python3-pyatspi)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
    exit 77
fi

work_folder
start_xvfb
# The program keeps its settings beside itself: a copy in the test's folder.
cp "$program" "$work/" || fail "cannot copy the program"
cd "$work" || fail "cannot enter $work"
env -u DBUS_SESSION_BUS_ADDRESS -u AT_SPI_BUS_ADDRESS \
    DISPLAY="$display" HOME="$work" XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config" \
    QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0 \
    dbus-run-session -- "$python" "$checks" "$work/$(basename "$program")"
status=$?
exit "$status"
