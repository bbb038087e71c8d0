#!/usr/bin/env bash
# Installs what is missing to build and run the program (scripts/deps.sh
# build: no test, Windows or packaging tools), builds the program and what it
# needs (none of the tests), and opens it on its simulated relay board.
#
# It builds in build/ when that tree is there (set up by scripts/test.sh or
# scripts/build.sh, with its tests), else in build-run/, configured without
# the tests and benchmarks, whose packages this does not install.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" build
if [ -f "$root/build/CMakeCache.txt" ]; then
    "$root/scripts/build.sh" tav4100-sim
    cd "$root/build/app"
else
    BUILD_DIR=$root/build-run "$root/scripts/build.sh" -DTAV_BUILD_TESTS=OFF -DTAV_BUILD_BENCH=OFF tav4100-sim
    cd "$root/build-run/app"
fi
exec ./tav4100-sim
