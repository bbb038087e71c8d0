#!/usr/bin/env bash
# Installs what is missing, builds, and opens the program on its simulated relay board.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
cd "$root/build/app"
exec ./tav4100-sim
