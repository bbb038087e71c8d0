#!/usr/bin/env bash
# The full soak run: 1,000 generated records over seven simulated days of
# 100 ms passes, checked against the model after every pass. The test command
# runs the same test reduced to one simulated hour.
# Usage: scripts/soak.sh [hours [records]]   (default 168 hours, 1000 records)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
hours=${1:-168}
records=${2:-1000}
cmake --preset native -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tav_soak_test
TAV_SOAK_HOURS=$hours TAV_SOAK_RECORDS=$records "$build/tests/soak/tav_soak_test"
