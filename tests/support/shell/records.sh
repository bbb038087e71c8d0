# shellcheck shell=bash
# Part of the shell test library (lib.sh): records of a project (.kmf).
#
#   record_on RELAY   prints the nine lines (CRLF) of a record that holds relay
#                     RELAY on from 1 January 2000 (day 36526) to day 69000
#                     (November 2088), on every day of the week, never toggling

record_on() {
    printf '%s\r\n36526\r\n69000\r\n0\r\n0\r\n0000000\r\n0\r\n0\r\n0\r\n' "$1"
}
