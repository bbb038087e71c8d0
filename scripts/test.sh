#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the native suite (the
# windows on Qt's offscreen platform), the Windows build under Wine, the suite
# again under the sanitizers, valgrind on a start and close of the program, the
# short fuzz runs, the Debian package as installed, and the suite of a build
# without the window.
#
# Each configuration is built once (the CMake presets; the package and
# valgrind use the native build). Steps that can overlap run side by side:
# the Windows programs mostly wait on Wine, so their run shares the machine
# with the sanitizer build. Every step's output is printed when it ends, with
# its wall time; the closing line sums the results of every step: each CTest
# run as its JUnit file tells it, the package checks as their own line tells
# them, and a step with no count of its own (memcheck, each fuzz target) as one
# check. A step that fails to run, or leaves no results, is a failure. Skipped
# tests are counted apart, and so are the rows the test programs skipped inside
# (a QtTest program is one CTest test): in each step's closing line, the table
# and the closing line.
# Usage: scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
jobs=$(nproc)
started=$(date +%s)

"$root/scripts/deps.sh"

# ---- steps: step NAME COMMAND... runs the command with its output in the
# step's log, notes its wall time and exit status, then prints the log.
step() {
    local name=$1 begin status=0
    shift
    begin=$(date +%s)
    echo "---- $name: started at $(date +%T)"
    "$@" >"$logs/$name.log" 2>&1 </dev/null || status=$?
    echo "$(($(date +%s) - begin))" >"$logs/$name.time"
    echo "$status" >"$logs/$name.status"
    local skips=""
    if [ -f "$logs/$name.junit" ]; then
        local p f s r
        read -r p f s r < <(junit_counts "$(cat "$logs/$name.junit")")
        skips=", $((s + r)) skipped ($s tests, $r rows inside test programs)"
    fi
    {
        echo "==== $name"
        cat "$logs/$name.log"
        echo "==== $name: $(cat "$logs/$name.time") s, exit $status$skips"
    } | flock "$logs/.print" cat
    return 0
}

# junit_counts REPORT: "passed failed skipped rows" of a CTest JUnit report.
# shellcheck source=junit-counts.sh
. "$root/scripts/junit-counts.sh"

# A CTest run whose JUnit file the summary reads: ctest_step NAME JUNIT COMMAND...
# The file is removed first, so a run that writes none counts as failed.
ctest_step() {
    local name=$1 junit=$2
    shift 2
    rm -f "$junit"
    echo "$junit" >"$logs/$name.junit"
    step "$name" "$@"
}

native_tests() {
    cd "$root" && ctest --preset native --parallel "$jobs" --output-junit "$root/build/junit.xml"
}

# A build without the window (TAV_BUILD_GUI=OFF, as a machine without Qt's
# widgets builds it): the runner, its remote interface and the plain C++ core,
# with their tests.
headless_tests() {
    cmake -S "$root" -B "$root/build-headless" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAV_BUILD_GUI=OFF -DTAV_BUILD_BENCH=OFF >/dev/null &&
        nice -n 5 cmake --build "$root/build-headless" --parallel "$jobs" &&
        ctest --test-dir "$root/build-headless" --output-on-failure --no-tests=error \
            --parallel "$jobs" --output-junit "$root/build-headless/junit.xml"
}

# Three lanes. The Windows step starts at once: it builds, then mostly waits
# on Wine. Beside it the native build, then what needs that build (the native
# suite, valgrind, the package) and the fuzz targets, while the sanitizer
# build and its suite run beside those. The builds run at a lower priority, so
# that the tests running beside them keep their timing and the fuzz runs their
# pace.
ctest_step windows "${TAV_WIN_BUILD:-$root/build-win}/junit.xml" \
    nice -n 5 "$root/scripts/test-windows.sh" &
windows=$!
step native-build nice -n 5 "$root/scripts/build.sh"
ctest_step sanitized "$root/build-asan/junit.xml" nice -n 5 "$root/scripts/test-sanitized.sh" &
sanitized=$!
# Valgrind and the package use the native build: without it they cannot run.
if [ "$(cat "$logs/native-build.status")" -eq 0 ]; then
    ctest_step native-tests "$root/build/junit.xml" native_tests
    step memcheck "$root/scripts/memcheck.sh"
    step package "$root/scripts/test-package.sh"
    # After the package step: both build into build/deb/.
    step systemd "$root/scripts/test-systemd.sh"
fi
ctest_step headless "$root/build-headless/junit.xml" headless_tests
step fuzz "$root/scripts/fuzz-short.sh"
wait "$sanitized" "$windows"

# ---- the sum
passed=0
failed=0
skipped=0
rows=0
# "skipped": tests CTest did not run because they asked to be skipped; "rows":
# what the test programs that ran skipped inside (a QtTest program is one
# CTest test, its skipped rows pass with it).
printf '\n%-14s %7s %7s %7s %7s %8s %s\n' step passed failed skipped rows seconds result
for status_file in "$logs"/*.status; do
    name=$(basename "$status_file" .status)
    status=$(cat "$status_file")
    p=0 f=0 s=0 r=0
    if [ -f "$logs/$name.junit" ]; then
        read -r p f s r < <(junit_counts "$(cat "$logs/$name.junit")")
        [ "$status" -eq 0 ] || [ "$f" -gt 0 ] || f=1
    elif grep -q '^package checks: [0-9]* passed, [0-9]* failed$' "$logs/$name.log"; then
        read -r p f < <(sed -n 's/^package checks: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' \
            "$logs/$name.log" | tail -n 1)
        [ "$status" -eq 0 ] || [ "$f" -gt 0 ] || f=1
    elif [ "$name" = fuzz ] && grep -q '^fuzz_' "$logs/$name.log"; then
        p=$(grep -c '^fuzz_.*: .* no crash$' "$logs/$name.log" || true)
        f=$(grep -c '^fuzz_.*: FAILED' "$logs/$name.log" || true)
        [ "$status" -eq 0 ] || [ "$f" -gt 0 ] || f=1
    elif [ "$name" = native-build ]; then
        # The build counts no tests; failing, it fails the run.
        [ "$status" -eq 0 ] || f=1
    elif [ "$status" -eq 0 ]; then
        p=1
    else
        f=1
    fi
    result=ok
    [ "$status" -eq 0 ] && [ "$f" -eq 0 ] || result=FAILED
    printf '%-14s %7d %7d %7d %7d %8d %s\n' "$name" "$p" "$f" "$s" "$r" "$(cat "$logs/$name.time")" \
        "$result"
    passed=$((passed + p))
    failed=$((failed + f))
    skipped=$((skipped + s))
    rows=$((rows + r))
done
# Steps that never ran because the native build failed.
for expected in native-build native-tests windows memcheck package systemd headless sanitized fuzz; do
    if [ ! -f "$logs/$expected.status" ]; then
        printf '%-14s %7d %7d %7d %7d %8s %s\n' "$expected" 0 1 0 0 - "NOT RUN"
        failed=$((failed + 1))
    fi
done
echo "all steps: $(($(date +%s) - started)) s"
echo
echo "tests: $passed passed, $failed failed, $((skipped + rows)) skipped" \
    "($skipped tests, $rows rows inside test programs)"
[ "$failed" -eq 0 ]
