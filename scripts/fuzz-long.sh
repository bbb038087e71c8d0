#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 (AddressSanitizer and UBSan) into
# build-fuzz-clang/ (or $FUZZ_BUILD_DIR) and runs each of them, side by side,
# for the given number of seconds. Fails when any target crashes, hangs (a run
# of more than 5 s), runs out of memory or leaks; the input that did it is kept
# as <build>/fuzz-artifacts/<target>-crash-... and the run's log beside it.
# Prints the executions of every target from libFuzzer's final stats.
# Usage: scripts/fuzz-long.sh SECONDS [TARGET...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz-clang}
seconds=${1:?usage: fuzz-long.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(project_pass settings record_entry)

cxx=${FUZZ_CXX:-clang++-14}
if ! command -v "$cxx" >/dev/null; then
    echo "fuzz: $cxx not found (scripts/deps.sh installs clang-14)" >&2
    exit 1
fi
cmake --preset fuzz -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

artifacts=$build/fuzz-artifacts
mkdir -p "$artifacts"
pids=()
for t in "${targets[@]}"; do
    # New inputs go into the working corpus (first folder); the seeds in the
    # repository are only read.
    corpus=$build/fuzz-corpus/$t
    mkdir -p "$corpus"
    "$build/fuzz/fuzz_$t" "$corpus" "$root/fuzz/corpus/$t" \
        -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=8192 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
        >"$artifacts/$t.log" 2>&1 &
    pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$artifacts/$t.log" | tail -1)
    if [ "$status" -eq 0 ]; then
        echo "fuzz_$t: ${runs:-?} executions in ${seconds} s, no crash"
    else
        failed=1
        echo "fuzz_$t: FAILED (exit $status) after ${runs:-?} executions; log $artifacts/$t.log" >&2
        grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|Test unit written)' \
            "$artifacts/$t.log" >&2 || true
    fi
done
exit $failed
