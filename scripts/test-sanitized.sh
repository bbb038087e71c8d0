#!/usr/bin/env bash
# The whole suite again, built with AddressSanitizer, LeakSanitizer and UBSan
# (the "asan" CMake preset, in build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan >/dev/null
cmake --build --preset asan --parallel "$(nproc)"
ctest --preset asan --parallel "$(nproc)"
