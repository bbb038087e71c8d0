#!/usr/bin/env bash
# Installs what is missing, builds the program and what it needs (none of the
# tests), and opens it on its simulated relay board.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" tav4100-sim
cd "$root/build/app"
exec ./tav4100-sim
