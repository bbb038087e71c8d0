#!/usr/bin/env bash
# Builds the Debian package tav4100_<version>_<arch>.deb with CPack from a build
# of its own (build-package/, or $PACKAGE_BUILD_DIR) and prints its path.
# Usage: scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build}

# Debian's hardening flags (fortified functions, full RELRO, bind now).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake --preset native -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" >/dev/null
rm -f "$build"/tav4100_*.deb
# Run from the build folder, so the package lands there.
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tav4100_*.deb
