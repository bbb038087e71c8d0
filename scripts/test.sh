#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native suite (the
# windows on Qt's offscreen platform), the Windows build under Wine and the
# short fuzz runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)"
for step in test-windows.sh fuzz-short.sh; do
    if [ -x "$root/scripts/$step" ]; then
        "$root/scripts/$step"
    fi
done
