#!/usr/bin/env bash
# Installs what is missing, then builds the two Debian packages with CPack from
# a build of its own (build-package/, or $PACKAGE_BUILD_DIR) and prints their
# paths, one a line: tav4100_<version>_<arch>.deb (the window) and
# tav4100-run_<version>_<arch>.deb (the runner and the plan tool, no Qt).
# Usage: scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build-package}

"$root/scripts/deps.sh" >&2

# Debian's hardening flags (fortified functions, full RELRO, bind now).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=OFF \
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}" >/dev/null
rm -f "$build"/tav4100_*.deb "$build"/tav4100-run_*.deb
# Run from the build folder, so the packages land there.
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/tav4100_*.deb "$build"/tav4100-run_*.deb
