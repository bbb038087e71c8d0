#!/usr/bin/env bash
# The short fuzz runs of the test command: every fuzz target for about 30 s.
# Usage: scripts/fuzz-short.sh   (scripts/fuzz-long.sh SECONDS for longer runs)
set -euo pipefail
exec "$(dirname "$0")/fuzz-long.sh" 30 "$@"
