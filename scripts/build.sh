#!/usr/bin/env bash
# Configures the native tree with the CMake preset "native" (build/, or
# $BUILD_DIR) and builds it: everything, or only the given targets and what
# they need. Arguments starting with -D go to the configure step.
# Usage: scripts/build.sh [-DVAR=VALUE...] [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
options=()
targets=()
for argument in "$@"; do
    case $argument in
    -D*) options+=("$argument") ;;
    *) targets+=(--target "$argument") ;;
    esac
done
cmake --preset native -S "$root" -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
