// The record editor's entry logic: the checks of an entry, the conversion
// between field texts and record lines, the Now digits and the key filters.

#include <gtest/gtest.h>

#include <sstream>

#include "editor/entry/Entry.h"
#include "schedule/DateTime.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Records.h"

namespace tav {
namespace {

using test::ClockReading;

// Fields from six texts per group, written "DD MM YYYY HH MM SS" with "_" for
// an empty field; a days mask with a '1' puts the fields in weekday mode.
EntryFields Fields(const std::string& on, const std::string& off, const std::string& togOn = "",
                   const std::string& togOff = "", const std::string& channel = "1",
                   const std::string& days = "0000000") {
    EntryFields fields;
    // Index of the current group's first text: 0 for ON, then 6 for OFF, so the twelve date and
    // time texts lie ON first, each group in day, month, year, hour, minute, second order.
    std::size_t at = 0;
    for (const std::string& group : {on, off}) {
        std::istringstream parts(group);
        std::string part;
        // Each group text needs six parts. Once the stream is used up a read leaves part
        // unchanged, so a text that is too short would silently repeat its last part in the
        // remaining fields.
        for (std::size_t i = 0; i < kGroupFieldCount; ++i) {
            parts >> part;
            fields.texts[at + i] = part == "_" ? std::string() : part;
        }
        at += kGroupFieldCount;
    }
    // These three are taken as given, without the "_" notation and without splitting at blanks.
    // That is how a case can hand over a relay of " 3" with its blank intact.
    fields[kTogOn] = togOn;
    fields[kTogOff] = togOff;
    fields[kChannel] = channel;
    // The mask is indexed without a length check, so a caller must pass one character for each
    // weekday. Characters other than '1' count as a day that is off.
    for (std::size_t i = 0; i < kWeekdayCount; ++i) fields.days[i] = days[i] == '1';
    // The mode follows from the mask instead of being a parameter, so a case cannot contradict
    // itself: "0100010" disables the date fields, "0000000" leaves them enabled.
    fields.dateFieldsEnabled = days.find('1') == std::string::npos;
    return fields;
}

// Six placeholders and not an empty text, so that it reads like the other group texts, part by
// part.
constexpr const char* kEmpty = "_ _ _ _ _ _";
constexpr const char* kOn = "24 12 2003 18 00 00";
constexpr const char* kOff = "26 12 2003 08 30 00";

// The arguments must form an existing date, because value() is taken without asking first whether
// the encoding succeeded. Use it for expected moments, not to try out bad dates.
DateTime At(int year, int month, int day, int hour, int minute, int second) {
    return EncodeDateTime({year, month, day, hour, minute, second, 0}).value();
}

// ------------------------------------------------------------ CheckTimeValue

struct CheckCase {
    // Also becomes the last part of the test's name, so it has to be unique within its suite and
    // made of letters and digits, without blanks or punctuation.
    const char* name;
    EntryFields fields;
    int result;
    CheckReport report;
    std::string message;
};

// GoogleTest prints the parameter when a case fails. With this operator it shows the case's name;
// without it, the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CheckCase& c) {
    return out << c.name;
}

class CheckTimeValueTest : public ::testing::TestWithParam<CheckCase> {};

// All three parts are compared because no single one is enough: a valid entry and an empty one
// both give no report and no message and differ in the result alone, while a failed check and a
// failed conversion share kCheckFailed and differ in the report.
TEST_P(CheckTimeValueTest, GivesTheFirstFailingStepsMessage) {
    const CheckCase& c = GetParam();
    const CheckResult got = CheckTimeValue(c.fields, '.');
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.report, c.report);
    EXPECT_EQ(got.message, c.message);
}

const auto kError = CheckReport::ErrorBox;
const auto kNone = CheckReport::None;
// Goes with texts that cannot be converted to a number. Such cases are written out as a CheckCase,
// since Fails() fills in kError.
const auto kConversion = CheckReport::GeneralReport;

CheckCase Valid(const char* name, EntryFields fields) {
    return {name, std::move(fields), kEntryValid, kNone, ""};
}
// For a value that converts but breaks a rule. The message is compared whole, so the wording, the
// ON or OFF in it and the limits in brackets are all part of what is held fixed.
CheckCase Fails(const char* name, EntryFields fields, std::string message) {
    return {name, std::move(fields), kCheckFailed, kError, std::move(message)};
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CheckTimeValueTest,
    ::testing::Values(
        // Steps 1 to 4: the toggle fields, checked before anything else.
        Fails("ToggleOnWithoutOff", Fields(kEmpty, kEmpty, "1", ""),
              "Error: Missing Toggle OFF time"),
        Fails("ToggleOffWithoutOn", Fields(kOn, kOff, "", "1"), "Error: Missing Toggle ON time"),
        Fails("ToggleOnZero", Fields(kOn, kOff, "0.0", "1"), "Error: Toggle ON time = 0"),
        Fails("ToggleOffZero", Fields(kOn, kOff, "1", "00"), "Error: Toggle OFF time = 0"),
        Fails("ToggleBeforeIncompleteTimes", Fields("24 _ _ _ _ _", kEmpty, "0", "1"),
              "Error: Toggle ON time = 0"),
        // Step 5: nothing entered.
        CheckCase{"AllEmpty", Fields(kEmpty, kEmpty), kNothingEntered, kNone, ""},
        CheckCase{"OnlyTogglesFilled", Fields(kEmpty, kEmpty, "1.5", "0.5"), kNothingEntered, kNone,
                  ""},
        CheckCase{"NothingEnteredWithoutChannel", Fields(kEmpty, kEmpty, "", "", ""),
                  kNothingEntered, kNone, ""},
        // Step 6: the filled count.
        Fails("OneFieldEmpty", Fields("24 12 2003 18 00 _", kOff),
              "Error: Times need completing: ON second is empty"),
        Fails("OnlyOneField", Fields(kEmpty, "_ _ _ _ _ 5"),
              "Error: Times need completing: ON day is empty"),
        Fails("OnlyOffTimeEmpty", Fields(kOn, "26 12 2003 _ 30 00"),
              "Error: Times need completing: OFF hour is empty"),
        Fails("WeekdayWithoutTimes", Fields(kEmpty, kEmpty, "", "", "1", "0100000"),
              "Error: Times need completing: ON hour is empty"),
        Valid("WeekdayDateFieldsCountAsFilled",
              Fields("_ _ _ 08 00 00", "_ _ _ 17 30 00", "", "", "1", "0100010")),
        // Steps 7 to 13: the ON values.
        Fails("OnDayZero", Fields("00 12 2003 18 00 00", kOff), "Error: ON Day value = 0"),
        Fails("OnMonth13", Fields("24 13 2003 18 00 00", kOff), "Error: ON Month value > 12"),
        Fails("OnYear2001", Fields("24 12 2001 18 00 00", kOff),
              "Error: ON Year value out of limits. [2002 - 2100]"),
        Fails("OnYear2101", Fields("24 12 2101 18 00 00", kOff),
              "Error: ON Year value out of limits. [2002 - 2100]"),
        Valid("OnYear2002", Fields("01 01 2002 00 00 00", kOff)),
        Valid("OnYear2100", Fields("31 12 2100 23 59 59", kOff)),
        Valid("LeapDay2004", Fields("29 02 2004 18 00 00", kOff)),
        Valid("LeapDay2096", Fields("29 2 2096 18 0 0", kOff)),
        Fails("LeapDay2003", Fields("29 02 2003 18 00 00", kOff),
              "Error: ON Day value does not match Month/Year"),
        Fails("April31", Fields("31 04 2003 18 00 00", kOff),
              "Error: ON Day value does not match Month/Year"),
        Valid("December31", Fields("31 12 2003 18 00 00", kOff)),
        Fails("OnHour24", Fields("24 12 2003 24 00 00", kOff), "Error: ON Hour value > 23"),
        Fails("OnMinute60", Fields("24 12 2003 18 60 00", kOff), "Error: ON Minute value > 59"),
        Fails("OnSecond60", Fields("24 12 2003 18 00 60", kOff), "Error: ON Second value > 59"),
        Fails("OnChecksBeforeOff", Fields("24 12 2003 18 00 60", "00 12 2003 08 30 00"),
              "Error: ON Second value > 59"),
        // Steps 14 to 20: the OFF values.
        Fails("OffDayZero", Fields(kOn, "0 12 2003 08 30 00"), "Error: OFF Day value = 0"),
        Fails("OffMonth13", Fields(kOn, "26 13 2003 08 30 00"), "Error: OFF Month value > 12"),
        Fails("OffYear2001", Fields(kOn, "26 12 2001 08 30 00"),
              "Error: OFF Year value out of limits. [2002 - 2100]"),
        Fails("OffYear2101", Fields(kOn, "26 12 2101 08 30 00"),
              "Error: OFF Year value out of limits. [2002 - 2100]"),
        Fails("OffDayNotInMonth", Fields(kOn, "31 06 2003 08 30 00"),
              "Error: OFF Day value does not match Month/Year"),
        Fails("OffHour24", Fields(kOn, "26 12 2003 24 30 00"), "Error: OFF Hour value > 23"),
        Fails("OffMinute60", Fields(kOn, "26 12 2003 08 60 00"), "Error: OFF Minute value > 59"),
        Fails("OffSecond99", Fields(kOn, "26 12 2003 08 30 99"), "Error: OFF Second value > 59"),
        // Step 21, and only then.
        Fails("ChannelMissing", Fields(kOn, kOff, "", "", ""), "Error: Channel missing"),
        Fails("ChannelMissingAfterOffError", Fields(kOn, "26 12 2003 08 30 99", "", "", ""),
              "Error: OFF Second value > 59"),
        // A relay outside 1 to 8, pasted or loaded, is never stored.
        Fails("RelayTen", Fields(kOn, kOff, "", "", "10"),
              "Error: Relay value out of limits. [1 - 8]"),
        Fails("RelayZero", Fields(kOn, kOff, "", "", "0"),
              "Error: Relay value out of limits. [1 - 8]"),
        Fails("RelayNine", Fields(kOn, kOff, "", "", "9"),
              "Error: Relay value out of limits. [1 - 8]"),
        Fails("RelayLetter", Fields(kOn, kOff, "", "", "x"),
              "Error: Relay value out of limits. [1 - 8]"),
        Fails("RelayWithBlank", Fields(kOn, kOff, "", "", " 3"),
              "Error: Relay value out of limits. [1 - 8]"),
        Fails("RelayAfterOffError", Fields(kOn, "26 12 2003 08 30 99", "", "", "10"),
              "Error: OFF Second value > 59"),
        Valid("RelayOne", Fields(kOn, kOff, "", "", "1")),
        Valid("RelayEight", Fields(kOn, kOff, "", "", "8")),
        // No check relates the two moments.
        Valid("OnLaterThanOff", Fields("26 12 2003 08 30 00", "24 12 2003 18 00 00")),
        Valid("LeadingZerosAndSingleDigits", Fields("07 3 2010 7 05 9", kOff)),
        // Dates that pass the checks but are no calendar date.
        Fails("OnMonthZero", Fields("24 00 2003 18 00 00", kOff), "Error: ON date does not exist"),
        Fails("OffLeapDay2100", Fields(kOn, "29 02 2100 08 30 00"),
              "Error: OFF date does not exist"),
        // A pasted sign: the field is named, not a date that does not exist.
        Fails("PastedNegativeOnHour", Fields("24 12 2003 -5 00 00", kOff),
              "Error: ON Hour value < 0"),
        Fails("PastedNegativeOnMinute", Fields("24 12 2003 18 -1 00", kOff),
              "Error: ON Minute value < 0"),
        Fails("PastedNegativeOnDay", Fields("-3 12 2003 18 00 00", kOff),
              "Error: ON Day value < 0"),
        Fails("PastedNegativeOffMonth", Fields(kOn, "26 -1 2003 08 30 00"),
              "Error: OFF Month value < 0"),
        Fails("PastedNegativeOffSecond", Fields(kOn, "26 12 2003 08 30 -9"),
              "Error: OFF Second value < 0"),
        // Pasted text that is no number ends the check with the conversion's text.
        CheckCase{"ToggleOnlyPoint", Fields(kOn, kOff, ".", "1"), kCheckFailed, kConversion,
                  "'.' is not a valid floating point value"},
        CheckCase{"ToggleOffLetters", Fields(kOn, kOff, "1", "1x"), kCheckFailed, kConversion,
                  "'1x' is not a valid floating point value"},
        CheckCase{"PastedLetterInDay", Fields("2a 12 2003 18 00 00", kOff), kCheckFailed,
                  kConversion, "'2a' is not a valid integer value"},
        CheckCase{"PastedLetterInOffSecond", Fields(kOn, "26 12 2003 08 30 z"), kCheckFailed,
                  kConversion, "'z' is not a valid integer value"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed check names the field it is about, where the window puts the cursor.
struct FieldCase {
    const char* name;
    EntryFields fields;
    EntryField field;
};

std::ostream& operator<<(std::ostream& out, const FieldCase& c) {
    return out << c.name;
}

class CheckFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CheckFieldTest, NamesTheFieldOfTheFailedCheck) {
    const FieldCase& c = GetParam();
    const CheckResult got = CheckTimeValue(c.fields, '.');
    ASSERT_EQ(got.result, kCheckFailed) << got.message;
    ASSERT_TRUE(got.field.has_value()) << got.message;
    EXPECT_EQ(*got.field, c.field) << got.message << " names " << FieldName(*got.field);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CheckFieldTest,
    ::testing::Values(FieldCase{"MissingToggleOff", Fields(kEmpty, kEmpty, "1", ""), kTogOff},
                      FieldCase{"MissingToggleOn", Fields(kOn, kOff, "", "1"), kTogOn},
                      FieldCase{"ToggleOffZero", Fields(kOn, kOff, "1", "00"), kTogOff},
                      FieldCase{"ToggleOnNoNumber", Fields(kOn, kOff, ".", "1"), kTogOn},
                      FieldCase{"SecondEmpty", Fields("24 12 2003 18 00 _", kOff), kOnSecond},
                      FieldCase{"OffYearEmpty", Fields(kOn, "26 12 _ 08 30 00"), kOffYear},
                      FieldCase{"WeekdayHourEmpty",
                                Fields(kEmpty, "_ _ _ 17 30 00", "", "", "1", "0100000"), kOnHour},
                      FieldCase{"OnMonth13", Fields("24 13 2003 18 00 00", kOff), kOnMonth},
                      FieldCase{"OnYear2001", Fields("24 12 2001 18 00 00", kOff), kOnYear},
                      FieldCase{"DayNotInMonth", Fields(kOn, "31 06 2003 08 30 00"), kOffDay},
                      FieldCase{"OffHour24", Fields(kOn, "26 12 2003 24 30 00"), kOffHour},
                      FieldCase{"OffMinute60", Fields(kOn, "26 12 2003 08 60 00"), kOffMinute},
                      FieldCase{"OnSecond60", Fields("24 12 2003 18 00 60", kOff), kOnSecond},
                      FieldCase{"LetterInOffDay", Fields(kOn, "2a 12 2003 08 30 00"), kOffDay},
                      FieldCase{"ChannelMissing", Fields(kOn, kOff, "", "", ""), kChannel},
                      FieldCase{"RelayTen", Fields(kOn, kOff, "", "", "10"), kChannel},
                      FieldCase{"MonthZero", Fields("24 00 2003 18 00 00", kOff), kOnMonth},
                      FieldCase{"LeapDay2100", Fields(kOn, "29 02 2100 08 30 00"), kOffDay}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldName, NamesEveryFieldByGroupAndPart) {
    EXPECT_EQ(FieldName(kOnDay), "ON day");
    EXPECT_EQ(FieldName(kOnHour), "ON hour");
    EXPECT_EQ(FieldName(kOffSecond), "OFF second");
    EXPECT_EQ(FieldName(kTogOff), "Toggle OFF");
    EXPECT_EQ(FieldName(kChannel), "Relay");
    EXPECT_EQ(WeekdayName(0), "Sunday");
    EXPECT_EQ(WeekdayName(6), "Saturday");
}

TEST(CheckTimeValueResult, DatedRecordGivesItsMomentsAndTexts) {
    const CheckResult got = CheckTimeValue(Fields(kOn, kOff, "1.5", "0.5", "8"), '.');
    // A fatal assertion, because the entry's contents are meaningful here only after a valid
    // result; going on would bury the real failure under mismatches.
    ASSERT_EQ(got.result, kEntryValid);
    // The moments are compared exactly, with no tolerance, so the check has to arrive at the very
    // same value as the encoding in At().
    EXPECT_EQ(got.entry.onDateTime, At(2003, 12, 24, 18, 0, 0));
    EXPECT_EQ(got.entry.offDateTime, At(2003, 12, 26, 8, 30, 0));
    EXPECT_EQ(got.entry.channelText, "8");
    EXPECT_EQ(got.entry.toggleOnText, "1.5");
    EXPECT_EQ(got.entry.toggleOffText, "0.5");
    EXPECT_EQ(got.entry.daysText, "0000000");
}

// In weekday mode only the hour, minute and second are taken from each group. The "xx" in the OFF
// day would end the check with a conversion message if that field were read at all, and 00, 13 and
// 1999 would each fail a range step. Both moments fall on the same fixed date, so they differ just
// by their time of day.
TEST(CheckTimeValueResult, WeekdayRecordCarriesFirstJanuary2002WhateverTheDateFieldsHold) {
    // The hidden date fields hold values that would fail every date check.
    const CheckResult got = CheckTimeValue(
        Fields("00 13 1999 08 00 00", "xx 99 9999 17 30 00", "", "", "3", "1000001"), '.');
    ASSERT_EQ(got.result, kEntryValid) << got.message;
    EXPECT_EQ(got.entry.onDateTime, At(2002, 1, 1, 8, 0, 0));
    EXPECT_EQ(got.entry.offDateTime, At(2002, 1, 1, 17, 30, 0));
    EXPECT_EQ(got.entry.daysText, "1000001");
    // An empty toggle is stored as "0", although a typed zero is refused with an error.
    // FieldsFromRecord turns the "0" back into an empty field, which closes the circle.
    EXPECT_EQ(got.entry.toggleOnText, "0");
    EXPECT_EQ(got.entry.toggleOffText, "0");
}

// The number is used for checking only and the text goes into the entry unformatted: "05" does not
// become "5", nor "2." become "2".
TEST(CheckTimeValueResult, ToggleTextsAreKeptAsTyped) {
    for (const std::string typed : {"05", "0.5", "2.", "10"}) {
        const CheckResult got = CheckTimeValue(Fields(kOn, kOff, typed, typed), '.');
        ASSERT_EQ(got.result, kEntryValid) << typed << ": " << got.message;
        EXPECT_EQ(got.entry.toggleOnText, typed);
        EXPECT_EQ(got.entry.toggleOffText, typed);
    }
}

// Both notations have to convert under a comma separator. The toggle key filter lets a full stop
// through and drops a comma, so a typed tenth arrives with a full stop whatever the separator is.
TEST(CheckTimeValueResult, ToggleWithFullStopPassesUnderCommaSeparator) {
    const CheckResult got = CheckTimeValue(Fields(kOn, kOff, "0.5", "1,5"), ',');
    ASSERT_EQ(got.result, kEntryValid) << got.message;
    EXPECT_EQ(got.entry.toggleOnText, "0.5");
}

// ------------------------------------------------------------ filled count

struct FilledCase {
    const char* name;
    EntryFields fields;
    // Counts the twelve date and time fields; at twelve the times are complete, and a lower count
    // in weekday mode still includes the six disabled date fields.
    int filled;
};
std::ostream& operator<<(std::ostream& out, const FilledCase& c) {
    return out << c.name;
}

class FilledCountTest : public ::testing::TestWithParam<FilledCase> {};

TEST_P(FilledCountTest, CountsDisabledDateFieldsAsFilled) {
    EXPECT_EQ(FilledCount(GetParam().fields), GetParam().filled);
}

// WeekdayModeEmpty gives 6, the day, month and year of both groups, with nothing typed.
// WeekdayModeTimes adds three ON times and one OFF hour to that: 6 + 3 + 1 = 10. This is why a
// weekday entry without times is reported as incomplete and not as empty.
INSTANTIATE_TEST_SUITE_P(
    Modes, FilledCountTest,
    ::testing::Values(
        FilledCase{"DateModeEmpty", Fields(kEmpty, kEmpty), 0},
        FilledCase{"DateModeFull", Fields(kOn, kOff), 12},
        FilledCase{"DateModeSome", Fields("1 _ _ 2 _ _", "_ _ 3 _ _ 4"), 4},
        FilledCase{"TogglesAndChannelNotCounted", Fields(kEmpty, kEmpty, "1", "1"), 0},
        FilledCase{"WeekdayModeEmpty", Fields(kEmpty, kEmpty, "", "", "1", "0000001"), 6},
        FilledCase{"WeekdayModeTimes", Fields("_ _ _ 8 0 0", "_ _ _ 9 _ _", "", "", "1", "0000001"),
                   10}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ CheckMonthDays

TEST(CheckMonthDays, HoldsTheDayToTheMonthsLength) {
    struct Case {
        int day, month, year;
        bool ok;
    };
    // The leap rule tried here is divisibility by 4 alone: 2004 allows day 29 but not 30, 2003
    // stops at 28, and 2100 passes. The 30-day months are each tried with day 31. What slips
    // through, such as 29 February 2100, is met by the later "date does not exist" message of
    // CheckTimeValue.
    const Case cases[] = {
        {29, 2, 2004, true},   {30, 2, 2004, false}, {29, 2, 2003, false}, {28, 2, 2003, true},
        {29, 2, 2100, true},  // divisible by 4; no calendar date, caught later
        {30, 4, 2003, true},   {31, 4, 2003, false}, {31, 6, 2003, false}, {31, 9, 2003, false},
        {31, 11, 2003, false}, {31, 12, 2003, true}, {31, 1, 2003, true},  {32, 1, 2003, false},
        {31, 0, 2003, true},  // a month 0 is allowed 31 days
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckMonthDays(c.day, c.month, c.year), c.ok)
            << c.day << "/" << c.month << "/" << c.year;
    }
}

// ------------------------------------------------------------ lines

TEST(RecordLines, StoreTheNineValuesInLineOrder) {
    TimeEntry entry;
    entry.onDateTime = At(2003, 12, 24, 18, 0, 0);
    entry.offDateTime = At(2003, 12, 26, 8, 30, 0);
    entry.channelText = "8";
    entry.toggleOnText = "1.5";
    entry.toggleOffText = "0.5";
    entry.daysText = "0000000";
    // Date lines are day numbers with the time as a fraction. 1 January 2002 is 37257; 24 December
    // 2003 lies 365 + 357 = 722 days later, giving 37979, and 18:00 is 18/24 = 0.75. For the OFF
    // line, 08:30 is 8.5/24 = 0.3541666667 with the ten decimals written.
    const auto dot = RecordLines(entry, '.');
    // The order is the stored format: relay, ON, OFF, both toggles, days, two lines that start as
    // "0", and last the countdown line, which begins as a copy of the toggle ON text.
    const std::array<std::string, kRecordLines> expected = {
        "8", "37979.75", "37981.3541666667", "1.5", "0.5", "0000000", "0", "0", "1.5"};
    EXPECT_EQ(dot, expected);
    // The separator affects the two date lines only. A reader must therefore be given the same
    // separator as the writer for them.
    const auto comma = RecordLines(entry, ',');
    EXPECT_EQ(comma[kOnLine], "37979,75");
    EXPECT_EQ(comma[kOffLine], "37981,3541666667");
    EXPECT_EQ(comma[kToggleOnLine], "1.5");  // toggle texts stay as typed
}

// A RecordList is one flat run of lines with no marks between records, so records are found purely
// by counting lines from the start.
RecordList ListOf(const std::array<std::string, kRecordLines>& lines) {
    return RecordList(lines.begin(), lines.end());
}

struct RoundTripCase {
    const char* name;
    EntryFields fields;
    char separator;
    // Kept apart from the input because showing is not an exact inverse: single digits come back
    // padded, and a weekday record comes back with its fixed date in fields that were empty.
    EntryFields shown;  // what the fields show once the record is read back
};
std::ostream& operator<<(std::ostream& out, const RoundTripCase& c) {
    return out << c.name;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Runs the whole path of an entry: check, write as lines, read back as fields. The same separator
// is used at each stage, so the comma case covers writing and reading together.
TEST_P(RoundTripTest, FieldsToLinesAndBack) {
    const RoundTripCase& c = GetParam();
    const CheckResult checked = CheckTimeValue(c.fields, c.separator);
    ASSERT_EQ(checked.result, kEntryValid) << checked.message;
    const RecordList list = ListOf(RecordLines(checked.entry, c.separator));
    EXPECT_EQ(list[kCountdownLine], list[kToggleOnLine]);
    const auto shown = FieldsFromRecord(list, 0, c.separator);
    // The result is optional and is dereferenced right below, so the test has to stop here if the
    // record could not be read.
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->texts, c.shown.texts);
    EXPECT_EQ(shown->days, c.shown.days);
    EXPECT_EQ(shown->dateFieldsEnabled, c.shown.dateFieldsEnabled);
}

// LastSecondOfTheRange guards the rounding on reading. 23:59:59 is 0.999988425926 of a day but is
// written as 0.9999884259, about two microseconds less. Cutting that down to whole seconds would
// show 58, so the time has to be rounded to a finer unit before it is split into fields.
INSTANTIATE_TEST_SUITE_P(
    Records, RoundTripTest,
    ::testing::Values(
        RoundTripCase{"Dated", Fields(kOn, kOff, "1.5", "0.5", "8"), '.',
                      Fields(kOn, kOff, "1.5", "0.5", "8")},
        RoundTripCase{"DatedPaddedOnShow", Fields("7 3 2010 7 5 9", kOff, "", "", "2"), '.',
                      Fields("07 03 2010 07 05 09", kOff, "", "", "2")},
        RoundTripCase{"DatedUnderComma", Fields(kOn, "26 12 2003 17 30 00", "0.5", "2", "4"), ',',
                      Fields(kOn, "26 12 2003 17 30 00", "0.5", "2", "4")},
        RoundTripCase{"WeekdayAtFirstJanuary2002",
                      Fields("_ _ _ 08 00 00", "_ _ _ 17 30 00", "", "", "5", "0111110"), '.',
                      Fields("01 01 2002 08 00 00", "01 01 2002 17 30 00", "", "", "5", "0111110")},
        RoundTripCase{"TogglesKeptAsTyped", Fields(kOn, kOff, "05", "0.5", "1"), '.',
                      Fields(kOn, kOff, "05", "0.5", "1")},
        RoundTripCase{"LastSecondOfTheRange", Fields("31 12 2100 23 59 59", kOff, "", "", "1"), '.',
                      Fields("31 12 2100 23 59 59", kOff, "", "", "1")}),
    [](const auto& info) { return std::string(info.param.name); });

// A record as loaded from a running copy's file, with the given relay, toggle
// and days lines.
RecordList Loaded(const std::string& relay, const std::string& togOn, const std::string& togOff,
                  const std::string& days) {
    return test::Lines(
        {relay, "37979.75", "37981.3541666667", togOn, togOff, days, "1", "1", "0.3"});
}

TEST(FieldsFromRecord, RelayLineSortingOutsideOneToEightShowsOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "1"}, {"0", "1"}, {"9", "1"}, {"10", "10"}, {"1", "1"}, {"8", "8"}, {"80", "1"},
    };
    for (const auto& [line, shown] : cases) {
        const auto fields = FieldsFromRecord(Loaded(line, "0", "0", test::kNoDays), 0, '.');
        ASSERT_TRUE(fields.has_value()) << line;
        EXPECT_EQ((*fields)[kChannel], shown) << "relay line '" << line << "'";
    }
}

TEST(FieldsFromRecord, ToggleLineZeroShowsEmptyOtherTextsAsTheyAre) {
    const auto fields = FieldsFromRecord(Loaded("1", "0", "0.0", test::kNoDays), 0, '.');
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ((*fields)[kTogOn], "");
    EXPECT_EQ((*fields)[kTogOff], "0.0");
}

TEST(FieldsFromRecord, DaysLineIsPaddedAndReadToTheSeventhCharacter) {
    using Days = std::array<bool, kWeekdayCount>;
    // "1" is treated like "1000000", the eighth character of "00000011" is dropped, and characters
    // other than '1', as in "x1y", leave their day off. None of these makes the record unreadable.
    const std::pair<std::string, Days> cases[] = {
        {"1", {true, false, false, false, false, false, false}},
        {"00000011", {false, false, false, false, false, false, true}},
        {"", {}},
        {"0000000", {}},
        {"x1y", {false, true, false, false, false, false, false}},
    };
    for (const auto& [line, days] : cases) {
        const auto fields = FieldsFromRecord(Loaded("1", "0", "0", line), 0, '.');
        ASSERT_TRUE(fields.has_value()) << line;
        EXPECT_EQ(fields->days, days) << "days line '" << line << "'";
        // Date fields are enabled exactly when no '1' stands among the first seven characters. In
        // "00000011" the first '1' is at index 6, so the record is still a weekday one; a '1' at
        // index 7 or later would not count.
        EXPECT_EQ(fields->dateFieldsEnabled,
                  line.find('1') == std::string::npos || line.find('1') >= kWeekdayCount);
    }
}

TEST(FieldsFromRecord, ReadsTheRecordAtTheOffset) {
    const RecordList list =
        test::Join({Loaded("3", "0", "0", test::kNoDays),
                    test::Record("6", "37257.5", "37258", "2", "1", "0000001")});
    const auto fields = FieldsFromRecord(list, kRecordLines, '.');
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->texts,
              Fields("01 01 2002 12 00 00", "02 01 2002 00 00 00", "2", "1", "6", "0000001").texts);
}

TEST(FieldsFromRecord, FailsForARecordThatCannotBeShown) {
    struct Case {
        const char* name;
        RecordList list;
        std::size_t offset;
    };
    const Case cases[] = {
        {"EndsBeforeDaysLine", {"1", "37979.75", "37981", "0", "0"}, 0},
        {"OffsetAtEnd", Loaded("1", "0", "0", test::kNoDays), kRecordLines},
        {"OnLineNoNumber", {"1", "abc", "37981", "0", "0", "0000000"}, 0},
        {"OffLineNoNumber", {"1", "37979", "", "0", "0", "0000000"}, 0},
        {"OnLineNoDateTime", {"1", "1E10", "37981", "0", "0", "0000000"}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(FieldsFromRecord(c.list, c.offset, '.').has_value()) << c.name;
    }
    // Lines 6 to 8 are not needed for showing.
    EXPECT_TRUE(FieldsFromRecord({"1", "37979", "37981", "0", "0", "0000000"}, 0, '.'));
}

TEST(IncompleteRecord, ShowsTheLinesItHasThatRead) {
    // A whole record, then three lines of one cut short.
    RecordList list = test::Record("1", "37979.75", "37981.35416666667", "1", "2");
    list.insert(list.end(), {"3", "noon", "37981.75"});
    EXPECT_FALSE(IsIncompleteRecord(0, list.size()));
    EXPECT_TRUE(IsIncompleteRecord(9, list.size()));
    EXPECT_FALSE(IsIncompleteRecord(18, list.size()));
    const EntryFields fields = FieldsFromIncompleteRecord(list, 9, '.');
    EXPECT_EQ(fields[kChannel], "3");
    // The ON line is no number: its group stays empty; the OFF line reads.
    for (std::size_t i = kOnDay; i <= kOnSecond; ++i) EXPECT_EQ(fields.texts[i], "") << i;
    EXPECT_EQ(fields[kOffDay], "26");
    EXPECT_EQ(fields[kOffHour], "18");
    EXPECT_EQ(fields[kTogOn], "");
    EXPECT_TRUE(fields.dateFieldsEnabled);
    // A relay line that is no relay shows "1", as in a whole record.
    EXPECT_EQ(FieldsFromIncompleteRecord({"9"}, 0, '.')[kChannel], "1");
    EXPECT_FALSE(
        FieldsFromIncompleteRecord({"1", "", "", "0", "0", "0100000"}, 0, '.').dateFieldsEnabled);
}

TEST(OffsetToShow, KeepsAShowableOffsetElseTheLastRecord) {
    struct Case {
        std::size_t offset, lines, shown;
    };
    // An offset is kept if at least one line exists there, so 18 of 20 lines still shows the
    // two-line rest. Offsets at or past the end fall back to the start of the last record, as 36
    // of 27 gives 18, and an empty list gives 0.
    const Case cases[] = {
        {0, 0, 0},  {9, 0, 0},    {0, 27, 0},   {18, 27, 18}, {27, 27, 18}, {36, 27, 18},
        {9, 20, 9}, {18, 20, 18}, {18, 24, 18}, {27, 9, 0},   {9, 5, 0},    {27, 20, 18},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OffsetToShow(c.offset, c.lines), c.shown)
            << "offset " << c.offset << " of " << c.lines << " lines";
    }
}

TEST(RecordNavigation, KeepsEveryOffsetOnARecordsFirstLine) {
    struct Case {
        std::size_t lines;
        std::size_t last;       // LastRecordOffset, Previous from record 0
        std::size_t newRecord;  // NewRecordOffset
    };
    // The last record starts at the largest multiple of nine below the line count; a new one goes
    // to the largest multiple not above it. They differ only when the list ends on a whole record:
    // 18 lines give 9 and 18, but 15 lines give 9 for both, because the unfinished record's place
    // is used instead of starting after it.
    const Case cases[] = {
        {0, 0, 0},    {5, 0, 0},    {6, 0, 0},    {9, 0, 9},    {10, 9, 9},
        {14, 9, 9},   {15, 9, 9},   {18, 9, 18},  {19, 18, 18}, {23, 18, 18},
        {24, 18, 18}, {26, 18, 18}, {27, 18, 27}, {28, 27, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines");
        EXPECT_EQ(LastRecordOffset(c.lines), c.last);
        // Going back from the first record wraps to the last; with one record or none that is
        // offset 0 again.
        EXPECT_EQ(PreviousRecordOffset(0, c.lines), c.last);
        EXPECT_EQ(NewRecordOffset(c.lines), c.newRecord);
        // Next from the last record wraps to the first; Previous walks back.
        EXPECT_EQ(NextRecordOffset(c.last, c.lines), 0u);
        // The offsets are unsigned, so the condition must end the loop before nine is subtracted
        // from zero. With 28 lines it visits 27, 18 and 9 and checks each step in both directions.
        for (std::size_t at = c.last; at >= 9; at -= 9) {
            EXPECT_EQ(PreviousRecordOffset(at, c.lines), at - 9);
            EXPECT_EQ(NextRecordOffset(at - 9, c.lines), at);
        }
    }
    // An offset off a record's first line is taken back to it.
    EXPECT_EQ(PreviousRecordOffset(10, 19), 0u);
    // The offset is first taken down to its record's start, 1 to 0, and then moved on by nine.
    // Adding nine directly would give 10 and shift every later line by one.
    EXPECT_EQ(NextRecordOffset(1, 19), 9u);
    EXPECT_EQ(OffsetToShow(10, 19), 9u);
    // The lines of the record at an offset: nine, or the rest of the list.
    EXPECT_EQ(RecordLineCount(9, 27), 9u);
    EXPECT_EQ(RecordLineCount(18, 24), 6u);
    EXPECT_EQ(RecordLineCount(18, 18), 0u);
}

// ------------------------------------------------------------ Now digits

TEST(NowDigits, GivesDayMonthYearHourMinuteSecond) {
    // Fourteen digits with no separators, each part padded with zeros. FillGroup relies on these
    // fixed widths to cut the text up again.
    EXPECT_EQ(NowDigits(ClockReading(2003, 12, 24, 18, 0, 0)), "24122003180000");
    EXPECT_EQ(NowDigits(ClockReading(2002, 1, 1, 8, 5, 9, 499)), "01012002080509");
    // Rounded to the millisecond first: 0.4 ms before midnight is the next day.
    const DateTime justBefore =
        At(2003, 12, 31, 0, 0, 0) + (kMillisecondsPerDay - 0.4) / kMillisecondsPerDay;
    // 86399999.6 ms rounds to 86400000 ms, a full day, so the carry has to reach the day, month
    // and year. Splitting before rounding could give a time part that does not exist.
    EXPECT_EQ(NowDigits(justBefore), "01012004000000");
    // A moment outside the calendar's range yields no digits at all, so a caller has to test the
    // result before filling a group.
    EXPECT_FALSE(NowDigits(1e10).has_value());
}

TEST(FillGroup, WritesTheGroupOfTheLastFocusedTag) {
    struct Case {
        int tag;
        bool off;
    };
    // Tag 6 belongs to neither group's fields, lying between the ON second at 5 and the OFF day at
    // 7, and is treated as ON. The change to OFF therefore comes at 7.
    for (const Case c :
         {Case{0, false}, Case{5, false}, Case{6, false}, Case{7, true}, Case{12, true}}) {
        EXPECT_EQ(IsOffTag(c.tag), c.off) << c.tag;
        // The toggles and the relay start with distinct values, so that the comparison of all
        // texts below also proves that filling a group leaves them and the other group alone.
        EntryFields fields = Fields(kEmpty, kEmpty, "2", "3", "4");
        // The digits are cut as 2, 2, 4, 2, 2 and 2: 24, 12, 2003, 18, 00 and 05.
        FillGroup(fields, IsOffTag(c.tag), "24122003180005");
        const EntryFields expected = c.off ? Fields(kEmpty, "24 12 2003 18 00 05", "2", "3", "4")
                                           : Fields("24 12 2003 18 00 05", kEmpty, "2", "3", "4");
        EXPECT_EQ(fields.texts, expected.texts) << "tag " << c.tag;
    }
}

TEST(TagOf, NumbersTheFieldsAsTheWindowFindsThem) {
    EXPECT_EQ(TagOf(kOnDay), 0);
    EXPECT_EQ(TagOf(kOnSecond), 5);
    // OFF tags run one ahead of the field's place in the texts, where the OFF group starts at 6. A
    // tag must not be used as an index, nor an index as a tag.
    EXPECT_EQ(TagOf(kOffDay), 7);
    EXPECT_EQ(TagOf(kOffSecond), 12);
    // Both toggles share one tag, so the tag tells what kind of field it is but not which of the
    // two.
    EXPECT_EQ(TagOf(kTogOn), 100);
    EXPECT_EQ(TagOf(kTogOff), 100);
    EXPECT_EQ(TagOf(kChannel), 200);
}

// ------------------------------------------------------------ key filters

enum class Filter { DateTime, Channel, Toggle };

struct KeyCase {
    const char* name;
    Filter filter;
    // The field's content before the key arrives. Only the toggle filter looks at it; the other
    // two decide by the key alone.
    std::string text;
    char key;
    bool passes;
};
std::ostream& operator<<(std::ostream& out, const KeyCase& c) {
    return out << c.name;
}

class KeyFilterTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyFilterTest, LetsTheKeyThroughOrDropsIt) {
    const KeyCase& c = GetParam();
    // Starts as false, so a filter kind without a branch below would fail the cases that expect a
    // key to pass.
    bool passes = false;
    switch (c.filter) {
        case Filter::DateTime:
            passes = DateTimeKeyPasses(c.key);
            break;
        case Filter::Channel:
            passes = ChannelKeyPasses(c.key);
            break;
        case Filter::Toggle:
            passes = ToggleKeyPasses(c.text, c.key);
            break;
    }
    EXPECT_EQ(passes, c.passes);
}

// A toggle takes one point and one digit after it: "12." accepts '5', but "12.5" accepts no
// further digit, and ".5" refuses '1' too, because the filter is not told where the caret stands.
// Backspace and Enter pass in every filter, or a full field could not be corrected or confirmed. A
// minus is dropped, so the negative values checked earlier can only come from pasted or loaded
// text.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyFilterTest,
    ::testing::Values(KeyCase{"DateDigit0", Filter::DateTime, "", '0', true},
                      KeyCase{"DateDigit9", Filter::DateTime, "", '9', true},
                      KeyCase{"DateLetter", Filter::DateTime, "", 'a', false},
                      KeyCase{"DatePoint", Filter::DateTime, "", '.', false},
                      KeyCase{"DateMinus", Filter::DateTime, "", '-', false},
                      KeyCase{"DateBackspace", Filter::DateTime, "", kBackspaceKey, true},
                      KeyCase{"DateEnter", Filter::DateTime, "", kEnterKey, true},
                      KeyCase{"Relay1", Filter::Channel, "", '1', true},
                      KeyCase{"Relay8", Filter::Channel, "", '8', true},
                      KeyCase{"Relay0", Filter::Channel, "", '0', false},
                      KeyCase{"Relay9", Filter::Channel, "", '9', false},
                      KeyCase{"RelayLetter", Filter::Channel, "", 'x', false},
                      KeyCase{"RelayBackspace", Filter::Channel, "", kBackspaceKey, true},
                      KeyCase{"RelayEnter", Filter::Channel, "", kEnterKey, true},
                      KeyCase{"ToggleFirstDigit", Filter::Toggle, "", '5', true},
                      KeyCase{"ToggleFirstPoint", Filter::Toggle, "", '.', true},
                      KeyCase{"TogglePointAfterDigits", Filter::Toggle, "12", '.', true},
                      KeyCase{"ToggleSecondPoint", Filter::Toggle, "12.", '.', false},
                      KeyCase{"ToggleSecondPointAfterTenths", Filter::Toggle, "12.5", '.', false},
                      KeyCase{"ToggleDigitAfterPoint", Filter::Toggle, "12.", '5', true},
                      KeyCase{"ToggleDigitAfterTenths", Filter::Toggle, "12.5", '0', false},
                      KeyCase{"ToggleDigitAnywhereAfterTenths", Filter::Toggle, ".5", '1', false},
                      KeyCase{"ToggleMoreWholeDigits", Filter::Toggle, "123", '4', true},
                      KeyCase{"ToggleBackspaceAfterTenths", Filter::Toggle, "12.5", kBackspaceKey,
                              true},
                      KeyCase{"ToggleEnter", Filter::Toggle, "12.5", kEnterKey, true},
                      KeyCase{"ToggleLetter", Filter::Toggle, "", 'e', false},
                      KeyCase{"ToggleComma", Filter::Toggle, "1", ',', false},
                      KeyCase{"ToggleMinus", Filter::Toggle, "", '-', false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tav
