# shellcheck shell=bash
# Sourced by the scripts that build from Debian's own sources (qt-windows.sh,
# mqtt-windows.sh): a private apt configuration whose only entries are the
# source twins (deb-src) of the machine's own Debian entries, so that
# "apt-get source" works while the system's apt setup stays as it is (a later
# plain "apt-get update" does not see the private lists).
#
#   debian_sources FOLDER   writes that configuration into FOLDER, fetches its
#                           package lists and sets the array apt_options to
#                           the options that make apt-get and apt-cache use it

debian_sources() {
    local folder=$1 file
    mkdir -p "$folder/sources.list.d" "$folder/lists/partial" "$folder/cache/archives/partial"
    shopt -s nullglob
    for file in /etc/apt/sources.list.d/*.sources; do
        # deb822 stanzas: keep those that carry Debian packages, as deb-src.
        awk -v RS= -v ORS='\n\n' '/(^|\n)Types:[^\n]*deb/ && /debian/ && !/(^|\n)Enabled: *no/' "$file" |
            sed 's/^Types:.*/Types: deb-src/' >"$folder/sources.list.d/$(basename "$file")"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -n 's/^[[:space:]]*deb[[:space:]]\(.*debian.*\)/deb-src \1/p' "$file" \
            >"$folder/sources.list.d/$(basename "$file")"
    done
    shopt -u nullglob
    apt_options=(
        -o Dir::Etc::SourceList=/dev/null
        -o Dir::Etc::SourceParts="$folder/sources.list.d"
        -o Dir::State::Lists="$folder/lists"
        -o Dir::Cache="$folder/cache"
        -o APT::Sandbox::User=root
    )
    apt-get "${apt_options[@]}" update -qq
}
