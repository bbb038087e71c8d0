#!/usr/bin/env bash
# Installs what is missing, then builds the Debian packages the way Debian
# does, with dpkg-buildpackage from the source package in debian/, and prints
# their paths, one a line: tav4100_<version>_<arch>.deb (the window),
# tav4100-run_<version>_<arch>.deb (the runner and the plan tool, no Qt) and
# their -dbgsym packages (the debug symbols).
#
# The source is copied (the files git knows or would take, as they are in the
# working tree) to $PACKAGE_BUILD_DIR/tav4100-<version>/, by default
# build/deb/, and built there, so the checkout holds no build of its own; the
# packages land in $PACKAGE_BUILD_DIR. The build does not run the tests
# (DEB_BUILD_OPTIONS=nocheck, the nocheck profile): the test command runs them
# on the native build. TAV_PACKAGE_TESTS=1 runs them in the package build too.
# The packages are reproducible: dpkg-buildpackage sets SOURCE_DATE_EPOCH
# from debian/changelog, and the compiler maps the build folder away.
# Usage: scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=lib/build-steps.sh
. "$root/scripts/lib/build-steps.sh"
out=${PACKAGE_BUILD_DIR:-$root/build/deb}

"$root/scripts/deps.sh" build packaging >&2

version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
project_version=$(sed -n 's/^project(tav4100 VERSION \([^ ]*\) .*/\1/p' "$root/CMakeLists.txt")
if [ "$version" != "$project_version" ]; then
    echo "debian/changelog gives $version, CMakeLists.txt $project_version: make them agree" >&2
    exit 1
fi

source=$out/tav4100-$version
rm -rf "$source"
rm -f "$out"/tav4100*_"$version"_*.deb "$out"/tav4100_"$version"_*.buildinfo "$out"/tav4100_"$version"_*.changes
mkdir -p "$source"
# The tree as it stands, without builds or anything git ignores.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z -co --exclude-standard | while IFS= read -r -d '' file; do
        [ -e "$file" ] || [ -L "$file" ] && printf '%s\0' "$file"
    done | tar --null -T - -cf -) | tar -xf - -C "$source"
else
    (cd "$root" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$source"
fi

options="parallel=${JOBS:-6}"
profiles=()
if [ "${TAV_PACKAGE_TESTS:-0}" != 1 ]; then
    options="nocheck $options"
    profiles=(-Pnocheck)
fi
(cd "$source" && DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc -b "${profiles[@]}") \
    >"$out/build.log" 2>&1 ||
    step_failed "$out/build.log" "dpkg-buildpackage"
ls "$out"/tav4100_"$version"_*.deb "$out"/tav4100-run_"$version"_*.deb \
    "$out"/tav4100-dbgsym_"$version"_*.deb "$out"/tav4100-run-dbgsym_"$version"_*.deb
