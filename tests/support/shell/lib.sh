# shellcheck shell=bash source-path=SCRIPTDIR
# The shell test library, sourced by the test scripts: every part of it, each
# of which says what it gives.
#   checks.sh       saying a result, waiting, cleaning up at the exit,
#                   running apart in namespaces of its own
#   records.sh      records of a project (.kmf)
#   display.sh      an X display of the script's own and a window manager
#   wine-prefix.sh  a Wine prefix with one server for the script
#   wine.sh         the Windows zip and its programs under Wine

# shellcheck source=checks.sh
. "${BASH_SOURCE[0]%/*}/checks.sh"
# shellcheck source=records.sh
. "${BASH_SOURCE[0]%/*}/records.sh"
# shellcheck source=display.sh
. "${BASH_SOURCE[0]%/*}/display.sh"
# shellcheck source=wine-prefix.sh
. "${BASH_SOURCE[0]%/*}/wine-prefix.sh"
# shellcheck source=wine.sh
. "${BASH_SOURCE[0]%/*}/wine.sh"
