#!/usr/bin/env bash
# Installs what is missing, then builds the two Debian packages with CPack from
# the native build (build/, or $PACKAGE_BUILD_DIR) and prints their
# paths, one a line: tav4100_<version>_<arch>.deb (the window) and
# tav4100-run_<version>_<arch>.deb (the runner and the plan tool, no Qt).
# Usage: scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build}

"$root/scripts/deps.sh" >&2

# Debian's hardening flags (fortified functions, full RELRO, bind now).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset native -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" >/dev/null
rm -f "$build"/tav4100_*.deb "$build"/tav4100-run_*.deb
# Run from the build folder, so the packages land there.
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tav4100_*.deb "$build"/tav4100-run_*.deb
