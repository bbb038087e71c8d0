#!/usr/bin/env bash
# The whole suite again, built with AddressSanitizer, LeakSanitizer and UBSan
# (the CMake preset "asan", in build-asan/). CTest's JUnit report goes to
# build-asan/junit.xml.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset asan >/dev/null
cmake --build --preset asan --parallel "$(nproc)"
ctest --preset asan --parallel "$(nproc)" --output-junit "$PWD/build-asan/junit.xml"
