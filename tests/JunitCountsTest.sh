#!/usr/bin/env bash
# What scripts/test.sh counts in a CTest JUnit report: passed, failed and
# skipped tests, and the rows the test programs skipped inside (a QtTest
# program is one CTest test; its skipped rows pass with it). Each report below
# is as CTest writes it, with the programs' own closing lines.
# Usage: JunitCountsTest.sh SOURCE_DIR
set -uo pipefail
# shellcheck source=../scripts/junit-counts.sh
. "$1/scripts/junit-counts.sh"
# shellcheck source-path=SCRIPTDIR/support/shell source=lib.sh
. "$(dirname "$0")/support/shell/lib.sh"
work_folder

# check NAME EXPECTED REPORT-BODY
check() {
    local name=$1 expected=$2 got
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="t">\n%s\n</testsuite>\n' "$3" \
        >"$work/junit.xml"
    got=$(junit_counts "$work/junit.xml")
    if [ "$got" = "$expected" ]; then
        echo "ok: $name: $got"
    else
        wrong "$name: \"$got\", not \"$expected\""
    fi
}

qt_passed='	<testcase name="tav_a_test" classname="tav_a_test" time="0.5" status="run">
		<system-out>********* Start testing of TestA *********
SKIP   : TestA::rows(needs root) needs root
Totals: 7 passed, 0 failed, 2 skipped, 0 blacklisted, 48ms
********* Finished testing of TestA *********
</system-out>
	</testcase>'
qt_under_wine='	<testcase name="tav_b_test" classname="tav_b_test" time="0.5" status="run">
		<system-out>Totals: 3 passed, 0 failed, 1 skipped, 0 blacklisted, 9ms&#13;
</system-out>
	</testcase>'
gtest_skipped='	<testcase name="A.NeedsRoot" classname="A.NeedsRoot" time="0" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] A.NeedsRoot
</system-out>
	</testcase>'
gtest_program='	<testcase name="tav_c_tests" classname="tav_c_tests" time="0.1" status="run">
		<system-out>[  PASSED  ] 5 tests.
[  SKIPPED ] 3 tests, listed below:
[  SKIPPED ] B.One
</system-out>
	</testcase>'
script_skipped='	<testcase name="tav_d_test" classname="tav_d_test" time="0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>skipped: needs root</system-out>
	</testcase>'
missing='	<testcase name="tav_e_test" classname="tav_e_test" time="0" status="notrun">
		<skipped message="Unable to find executable: tav_e_test"/>
	</testcase>'
failed='	<testcase name="tav_f_test" classname="tav_f_test" time="0.2" status="fail">
		<failure message="Failed"/>
		<system-out>Totals: 1 passed, 1 failed, 1 skipped, 0 blacklisted, 1ms
</system-out>
	</testcase>'
plain='	<testcase name="tav_g_test" classname="tav_g_test" time="0.2" status="run">
		<system-out>ok: three rows</system-out>
	</testcase>'

check "a QtTest program with skipped rows" "1 0 0 2" "$qt_passed"
check "a QtTest program under Wine" "1 0 0 1" "$qt_under_wine"
check "a GoogleTest case CTest skipped" "0 0 1 0" "$gtest_skipped"
check "a GoogleTest program as one test" "1 0 0 3" "$gtest_program"
check "a script that asked to be skipped" "0 0 1 0" "$script_skipped"
check "a test whose program is missing" "0 1 0 0" "$missing"
check "a failed test" "0 1 0 1" "$failed"
check "a test that skips nothing" "1 0 0 0" "$plain"
check "all of them" "4 2 2 7" "$qt_passed
$qt_under_wine
$gtest_skipped
$gtest_program
$script_skipped
$missing
$failed
$plain"
got=$(junit_counts "$work/no-such-report.xml")
if [ "$got" = "0 1 0 0" ]; then echo "ok: no report: $got"; else wrong "no report: \"$got\""; fi
end_checks
