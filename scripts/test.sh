#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native suite (the
# windows on Qt's offscreen platform), the Windows build under Wine, the suite
# again under the sanitizers, valgrind on a start and close of the program, and
# the short fuzz runs, and the Debian package as installed. Ends with one line
# that sums up every CTest run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

"$root/scripts/deps.sh"
"$root/scripts/build.sh"

status=0
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)" 2>&1 |
    tee "$logs/native.log" || status=1
for step in test-windows.sh test-sanitized.sh memcheck.sh fuzz-short.sh test-package.sh; do
    if [ -x "$root/scripts/$step" ]; then
        "$root/scripts/$step" 2>&1 | tee "$logs/$step.log" || status=1
    fi
done

# CTest's summary: "100% tests passed, 0 tests failed out of 42".
passed=0
failed=0
while read -r fail total; do
    passed=$((passed + total - fail))
    failed=$((failed + fail))
done < <(cat "$logs"/*.log | sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\1 \2/p')
# The package's own checks: "package checks: 4 passed, 0 failed".
while read -r pass fail; do
    passed=$((passed + pass))
    failed=$((failed + fail))
done < <(cat "$logs"/*.log | sed -n 's/^package checks: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p')
echo
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit "$status"
