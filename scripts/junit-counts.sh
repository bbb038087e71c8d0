# Sourced by scripts/test.sh (and its own test, tests/JunitCountsTest.sh).
# What a CTest JUnit report says: "passed failed skipped rows". One
# <testcase ... status="run|fail|notrun|disabled"> per test; a test not run is
# skipped only when it asked for it (SKIP_...); otherwise (no executable, a
# failed fixture) it failed. Rows: what the test programs that ran skipped
# inside, as their own output says it (QtTest's closing "Totals: P passed, F
# failed, S skipped", GoogleTest's "[  SKIPPED ] N tests, listed below"), which
# the tests' CTestCustom.cmake keeps in the report. A missing report prints
# "0 1 0 0".
junit_counts() {
    local junit=$1
    if [ ! -f "$junit" ]; then
        echo 0 1 0 0
        return
    fi
    awk '
        function close_case() {
            if (pending) f++
            if (!skipped_case) r += rows
            pending = 0; skipped_case = 0; rows = 0
        }
        /<testcase / {
            close_case()
            if ($0 ~ /status="run"/) p++
            else if ($0 ~ /status="fail"/) f++
            else if ($0 ~ /status="disabled"/) { s++; skipped_case = 1 }
            else pending = 1
            next
        }
        pending && /<skipped message="SKIP_/ { s++; pending = 0; skipped_case = 1; next }
        pending && /<skipped / { f++; pending = 0 }
        /Totals: [0-9]+ passed, [0-9]+ failed, [0-9]+ skipped/ {
            line = $0
            sub(/.*Totals: [0-9]+ passed, [0-9]+ failed, /, "", line)
            rows += line + 0
        }
        /\[  SKIPPED \] [0-9]+ tests?, listed below/ {
            line = $0
            sub(/.*\[  SKIPPED \] /, "", line)
            rows += line + 0
        }
        END { close_case(); print p + 0, f + 0, s + 0, r + 0 }' "$junit"
}
