/*
 * Turns the texts of the edit panel into the nine lines of a timer record and back, and works out
 * which line a record starts on. On the way in, the key filters hold back single characters,
 * CheckTimeValue converts and checks the fields, and RecordLines lays out the TimeEntry it
 * returns; that entry holds values only after a result of kEntryValid. On the way out,
 * FieldsFromRecord reads the lines and uses NowDigits and FillGroup to split each date-time into
 * six fields. The offset functions round down to a multiple of nine before they step or compare.
 * No state is kept between calls.
 */
#include "editor/entry/Entry.h"

#include <algorithm>
#include <cstdio>

#include "schedule/NumberText.h"

namespace tav {

namespace {

// A weekday record carries the date 1 January 2002; its date fields are
// disabled and read as these values.
constexpr int kWeekdayRecordDay = 1;
constexpr int kWeekdayRecordMonth = 1;
constexpr int kWeekdayRecordYear = 2002;

// The year message in CheckTimeValue spells these two limits out as text, so a change here needs
// the same change there.
constexpr int kFirstYear = 2002;
constexpr int kLastYear = 2100;
constexpr int kMonthsPerYear = 12;
constexpr int kLastHour = 23;
constexpr int kLastMinute = 59;
constexpr int kLastSecond = 59;

// Positions inside a group. The ON and OFF fields follow the same order in EntryField, so a
// group's first field plus one of these gives the field; IsDateField counts on the date parts
// being the first three.
constexpr std::size_t kDayInGroup = 0;
constexpr std::size_t kMonthInGroup = 1;
constexpr std::size_t kYearInGroup = 2;
constexpr std::size_t kHourInGroup = 3;
constexpr std::size_t kMinuteInGroup = 4;
constexpr std::size_t kSecondInGroup = 5;

// Lengths of the parts of the fourteen digits DDMMYYYYHHMMSS.
constexpr std::array<std::size_t, kGroupFieldCount> kDigitParts = {2, 2, 4, 2, 2, 2};
// The sum of kDigitParts (2+2+4+2+2+2). NowDigits sizes its buffer from it, so the parts, this
// count and the format string there must agree.
constexpr std::size_t kNowDigitCount = 14;

// The entry stays at its defaults, so callers must look at the result code before using it.
CheckResult Failed(std::string message, EntryField field) {
    return {kCheckFailed, CheckReport::ErrorBox, std::move(message), field, {}};
}

// For a text that does not convert to a number: the message is the conversion's own, and the
// report kind sends it to the general error report.
CheckResult ConversionFailed(std::string message, EntryField field) {
    return {kCheckFailed, CheckReport::GeneralReport, std::move(message), field, {}};
}

// Indexed directly by EntryField, so the order here must follow the enum.
constexpr std::array<std::string_view, kEntryFieldCount> kFieldNames = {
    "ON day",     "ON month",   "ON year",   "ON hour",    "ON minute",
    "ON second",  "OFF day",    "OFF month", "OFF year",   "OFF hour",
    "OFF minute", "OFF second", "Toggle ON", "Toggle OFF", "Relay"};

constexpr std::array<std::string_view, kWeekdayCount> kWeekdayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

bool IsDigit(char key) {
    return key >= '0' && key <= '9';
}

bool AlwaysPasses(char key) {
    return key == kBackspaceKey || key == kEnterKey;
}

}  // namespace

// The OFF fields move up by one: kOffDay is 6 and gets Tag 7, kOffSecond is 11 and gets 12. The
// relay field must be tested before the last return, which would otherwise give it the toggle Tag.
int TagOf(EntryField field) {
    if (field < kGroupFieldCount) return static_cast<int>(field);
    if (field < kDateTimeFieldCount) return static_cast<int>(field) + 1;  // Tag 6 is not used
    if (field == kChannel) return kChannelTag;
    return kToggleTag;
}

std::string_view FieldName(EntryField field) {
    return kFieldNames[field];
}

// The remainder keeps any position inside the table; 7 gives Sunday again.
std::string_view WeekdayName(std::size_t day) {
    return kWeekdayNames[day % kWeekdayCount];
}

int FilledCount(const EntryFields& fields) {
    int filled = 0;
    for (std::size_t i = 0; i < kDateTimeFieldCount; ++i) {
        // With the date fields disabled their six places always count, so the result is then at
        // least 6 and the check can only find "nothing entered" in date mode.
        const bool disabled = IsDateField(i) && !fields.dateFieldsEnabled;
        if (disabled || !fields.texts[i].empty()) ++filled;
    }
    return filled;
}

bool CheckMonthDays(int day, int month, int year) {
    int length = 31;
    if (month == 2) {
        // Between 2002 and 2100 this differs from the calendar only in 2100; EncodeDateTime
        // catches that case at the end of CheckTimeValue. The lower bound of the day is also left
        // to the caller.
        length = year % 4 == 0 ? 29 : 28;
    } else if (month == 4 || month == 6 || month == 9 || month == 11) {
        length = 30;
    }
    return day <= length;
}

// Runs in stages, each relying on the one before: toggle pair, toggle values, filled count,
// conversion of all date/time texts, ranges, relay, calendar dates. Moving a stage changes which
// message the user sees when several things are wrong.
CheckResult CheckTimeValue(const EntryFields& fields, char separator) {
    const std::string& togOn = fields[kTogOn];
    const std::string& togOff = fields[kTogOff];
    // After these two lines the toggle texts are either both empty or both filled, so the two
    // value checks below both run or both are skipped.
    if (!togOn.empty() && togOff.empty()) return Failed("Error: Missing Toggle OFF time", kTogOff);
    if (togOn.empty() && !togOff.empty()) return Failed("Error: Missing Toggle ON time", kTogOn);
    // The toggle texts are read at the step that needs their value.
    if (!togOn.empty()) {
        const auto value = ParseNumber(togOn, separator);
        if (!value) return ConversionFailed(NotAFloatMessage(togOn), kTogOn);
        // Zero must be refused because the text "0" in a record stands for no toggle and would
        // show as an empty field.
        if (*value == 0) return Failed("Error: Toggle ON time = 0", kTogOn);
    }
    if (!togOff.empty()) {
        const auto value = ParseNumber(togOff, separator);
        if (!value) return ConversionFailed(NotAFloatMessage(togOff), kTogOff);
        if (*value == 0) return Failed("Error: Toggle OFF time = 0", kTogOff);
    }

    const int filled = FilledCount(fields);
    // Only the date/time fields decide this; a relay or valid toggle texts alone still count as
    // nothing entered.
    if (filled == 0) return {kNothingEntered, CheckReport::None, {}, {}, {}};
    if (filled != static_cast<int>(kDateTimeFieldCount)) {
        // The first field in reading order that still needs its value.
        std::size_t empty = 0;
        // At least one enabled field is empty here, so the search ends below twelve. In weekday
        // mode with an empty ON hour it passes over 0 to 2 and stops at 3, "ON hour".
        while (empty < kDateTimeFieldCount && ((IsDateField(empty) && !fields.dateFieldsEnabled) ||
                                               !fields.texts[empty].empty())) {
            ++empty;
        }
        const auto field = static_cast<EntryField>(empty);
        return Failed(
            "Error: Times need completing: " + std::string(FieldName(field)) + " is empty", field);
    }

    // Every date/time field is filled now; read them all before the range checks.
    std::array<int, kDateTimeFieldCount> values{};
    // A text that is no number is reported before any range error, so letters in OFF second come
    // ahead of an ON day of 0.
    for (std::size_t i = 0; i < kDateTimeFieldCount; ++i) {
        // The texts of disabled date fields are not looked at. Field 7, for example, has part 7 %
        // 6 = 1 and takes the fixed month; as only parts 0 to 2 get here, the last branch is the
        // year.
        if (IsDateField(i) && !fields.dateFieldsEnabled) {
            const std::size_t part = i % kGroupFieldCount;
            values[i] = part == kDayInGroup     ? kWeekdayRecordDay
                        : part == kMonthInGroup ? kWeekdayRecordMonth
                                                : kWeekdayRecordYear;
            continue;
        }
        const auto value = ParseInteger(fields.texts[i]);
        if (!value) {
            return ConversionFailed(NotAnIntegerMessage(fields.texts[i]),
                                    static_cast<EntryField>(i));
        }
        values[i] = *value;
    }

    std::array<CivilDateTime, 2> moments{};
    // ON is checked completely before OFF. For OFF, `first` is 6, so in(kHourInGroup) is 9,
    // kOffHour.
    for (std::size_t group = 0; group < 2; ++group) {
        const std::string name = group == 0 ? "ON" : "OFF";
        const std::size_t first = group * kGroupFieldCount;
        const int* v = values.data() + first;
        const auto in = [first](std::size_t part) { return static_cast<EntryField>(first + part); };
        const int day = v[kDayInGroup];
        const int month = v[kMonthInGroup];
        const int year = v[kYearInGroup];
        // A pasted sign passes the key filter: a value below 0 is named with
        // its field, as one above the range is.
        if (day < 0) return Failed("Error: " + name + " Day value < 0", in(kDayInGroup));
        if (day == 0) return Failed("Error: " + name + " Day value = 0", in(kDayInGroup));
        if (month < 0) return Failed("Error: " + name + " Month value < 0", in(kMonthInGroup));
        if (month > kMonthsPerYear) {
            return Failed("Error: " + name + " Month value > 12", in(kMonthInGroup));
        }
        if (year < kFirstYear || year > kLastYear) {
            return Failed("Error: " + name + " Year value out of limits. [2002 - 2100]",
                          in(kYearInGroup));
        }
        if (!CheckMonthDays(day, month, year)) {
            return Failed("Error: " + name + " Day value does not match Month/Year",
                          in(kDayInGroup));
        }
        if (v[kHourInGroup] < 0) {
            return Failed("Error: " + name + " Hour value < 0", in(kHourInGroup));
        }
        if (v[kHourInGroup] > kLastHour) {
            return Failed("Error: " + name + " Hour value > 23", in(kHourInGroup));
        }
        if (v[kMinuteInGroup] < 0) {
            return Failed("Error: " + name + " Minute value < 0", in(kMinuteInGroup));
        }
        if (v[kMinuteInGroup] > kLastMinute) {
            return Failed("Error: " + name + " Minute value > 59", in(kMinuteInGroup));
        }
        if (v[kSecondInGroup] < 0) {
            return Failed("Error: " + name + " Second value < 0", in(kSecondInGroup));
        }
        if (v[kSecondInGroup] > kLastSecond) {
            return Failed("Error: " + name + " Second value > 59", in(kSecondInGroup));
        }
        moments[group] = {year, month, day, v[kHourInGroup], v[kMinuteInGroup], v[kSecondInGroup],
                          0};
    }
    if (fields[kChannel].empty()) return Failed("Error: Channel missing", kChannel);
    // The key filter and the field's length hold typed and pasted text to one
    // digit 1 to 8, but a loaded relay line is shown as it is.
    const std::string& relay = fields[kChannel];
    if (relay.size() != 1 || relay[0] < '1' || relay[0] > '8') {
        return Failed("Error: Relay value out of limits. [1 - 8]", kChannel);
    }

    // Month 0 and 29 February 2100 pass the checks above but name no date:
    // the month when it is 0, else the day that February 2100 does not have.
    const auto dateField = [&values](std::size_t first) {
        return static_cast<EntryField>(
            first + (values[first + kMonthInGroup] == 0 ? kMonthInGroup : kDayInGroup));
    };
    const auto on = EncodeDateTime(moments[0]);
    if (!on) return Failed("Error: ON date does not exist", dateField(kOnDay));
    const auto off = EncodeDateTime(moments[1]);
    if (!off) return Failed("Error: OFF date does not exist", dateField(kOffDay));

    // From here on nothing can fail; the field stays unset because there is none to send the
    // cursor to.
    CheckResult result{kEntryValid, CheckReport::None, {}, {}, {}};
    TimeEntry& entry = result.entry;
    entry.onDateTime = *on;
    entry.offDateTime = *off;
    entry.channelText = fields[kChannel];
    // The typed text is stored rather than the parsed value, so it comes back to the field as it
    // was written.
    entry.toggleOnText = togOn.empty() ? "0" : togOn;
    entry.toggleOffText = togOff.empty() ? "0" : togOff;
    // Monday and Friday ticked give "0100010".
    for (const bool day : fields.days) entry.daysText += day ? '1' : '0';
    return result;
}

// Expects an entry from a successful check. Only the two date-times are formatted, with the
// regional separator; the other texts are copied unchanged.
std::array<std::string, kRecordLines> RecordLines(const TimeEntry& entry, char separator) {
    std::array<std::string, kRecordLines> lines;
    lines[kRelayLine] = entry.channelText;
    lines[kOnLine] = FormatNumber(entry.onDateTime, separator);
    lines[kOffLine] = FormatNumber(entry.offDateTime, separator);
    lines[kToggleOnLine] = entry.toggleOnText;
    lines[kToggleOffLine] = entry.toggleOffText;
    lines[kDaysLine] = entry.daysText;
    // A stored record starts off, in phase 0, with a full ON countdown.
    lines[kStateLine] = "0";
    lines[kPhaseLine] = "0";
    // Without a toggle this is "0", like the toggle ON line itself.
    lines[kCountdownLine] = entry.toggleOnText;
    return lines;
}

// The zero padding gives every part a fixed width, which FillGroup needs to cut the text by
// position: 5 March 2024, 07:08:09 becomes 05032024070809.
std::optional<std::string> NowDigits(DateTime value) {
    const auto civil = DecodeDateTime(value);
    if (!civil) return std::nullopt;
    char digits[kNowDigitCount + 1] = {};
    std::snprintf(digits, sizeof digits, "%02d%02d%04d%02d%02d%02d", civil->day, civil->month,
                  civil->year, civil->hour, civil->minute, civil->second);
    return std::string(digits);
}

// Missing digits empty their fields: "0503" sets day and month and clears the other four, and an
// empty text clears the whole group.
void FillGroup(EntryFields& fields, bool offGroup, std::string_view digits) {
    const std::size_t first = offGroup ? kOffDay : kOnDay;
    std::size_t at = 0;
    for (std::size_t part = 0; part < kGroupFieldCount; ++part) {
        // The length is tested first because substr throws when its start lies beyond the end of
        // the text.
        const std::string_view piece =
            at < digits.size() ? digits.substr(at, kDigitParts[part]) : std::string_view();
        fields.texts[first + part] = std::string(piece);
        at += kDigitParts[part];
    }
}

std::optional<EntryFields> FieldsFromRecord(const RecordList& list, std::size_t offset,
                                            char separator) {
    // The first test keeps the unsigned subtraction from wrapping around. The lines after the days
    // line are not needed here, so a record lacking only those still reads.
    if (offset >= list.size() || list.size() - offset <= kDaysLine) return std::nullopt;
    EntryFields fields;

    const std::string& relay = list[offset + kRelayLine];
    // A byte-wise comparison of texts: "", "0" and "9" show as "1", "10" as itself.
    fields[kChannel] = relay < "1" || relay > "8" ? std::string("1") : relay;

    for (const bool off : {false, true}) {
        const std::string& line = list[offset + (off ? kOffLine : kOnLine)];
        const auto value = ParseNumber(line, separator);
        // One unreadable date-time gives up the whole record, whereas FieldsFromIncompleteRecord
        // leaves just that group empty.
        if (!value) return std::nullopt;
        const auto digits = NowDigits(*value);
        if (!digits) return std::nullopt;
        FillGroup(fields, off, *digits);
    }

    const std::string& togOn = list[offset + kToggleOnLine];
    const std::string& togOff = list[offset + kToggleOffLine];
    // Compares the text, not the value: "0" is what CheckTimeValue stores for an empty toggle
    // field, while a line such as "0.0" is shown as it stands.
    fields[kTogOn] = togOn == "0" ? std::string() : togOn;
    fields[kTogOff] = togOff == "0" ? std::string() : togOff;

    // A shorter days line reads as padded with '0'; characters after the
    // seventh are not read.
    const std::string& days = list[offset + kDaysLine];
    bool anyDay = false;
    for (std::size_t i = 0; i < kWeekdayCount; ++i) {
        fields.days[i] = i < days.size() && days[i] == '1';
        anyDay = anyDay || fields.days[i];
    }
    // The record has no mode line of its own; one ticked weekday is what makes it a weekday
    // record.
    fields.dateFieldsEnabled = !anyDay;
    return fields;
}

namespace {

std::size_t FirstLineOfRecord(std::size_t offset) {
    return offset / kRecordLines * kRecordLines;
}

// Every record in the list can be shown, an incomplete last one included.
bool Showable(std::size_t offset, std::size_t lineCount) {
    return offset < lineCount;
}

}  // namespace

// Covers an offset left over from a longer list: 18 with only 18 lines remaining falls back to 9,
// and with an empty list to 0.
std::size_t OffsetToShow(std::size_t offset, std::size_t lineCount) {
    offset = FirstLineOfRecord(offset);
    return Showable(offset, lineCount) ? offset : LastRecordOffset(lineCount);
}

std::size_t LastRecordOffset(std::size_t lineCount) {
    if (lineCount == 0) return 0;
    // Subtracting 1 makes 18 lines give 9, the start of the second record, and not 18, the end of
    // the list; 20 lines give 18, the incomplete record. The test for 0 above keeps the
    // subtraction from wrapping.
    return FirstLineOfRecord(lineCount - 1);
}

std::size_t PreviousRecordOffset(std::size_t offset, std::size_t lineCount) {
    offset = FirstLineOfRecord(offset);
    // Comparing before subtracting matters as offsets are unsigned. The line count is used only
    // for the wrap to the last record.
    return offset >= kRecordLines ? offset - kRecordLines : LastRecordOffset(lineCount);
}

// From 9, a list of 18 lines goes back to 0, while one of 20 lines goes on to its incomplete
// record at 18.
std::size_t NextRecordOffset(std::size_t offset, std::size_t lineCount) {
    const std::size_t next = FirstLineOfRecord(offset) + kRecordLines;
    return Showable(next, lineCount) ? next : 0;
}

std::size_t NewRecordOffset(std::size_t lineCount) {
    // 18 lines give 18, which is the end of the list; 20 lines also give 18, ahead of the two
    // leftover lines.
    return FirstLineOfRecord(lineCount);
}

bool IsIncompleteRecord(std::size_t offset, std::size_t lineCount) {
    // An offset at or past the end counts as no record at all, not as an incomplete one; testing
    // it first also keeps the subtraction from wrapping.
    return offset < lineCount && lineCount - offset < kRecordLines;
}

// Unlike FieldsFromRecord this cannot refuse: each line is read by itself, and one that is absent
// or unreadable leaves its fields at their defaults. A group left empty makes CheckTimeValue ask
// for its values when the record is entered.
EntryFields FieldsFromIncompleteRecord(const RecordList& list, std::size_t offset, char separator) {
    EntryFields fields;
    const std::size_t count = RecordLineCount(offset, list.size());
    // Gives null for a line the list does not have, so every use below must test the pointer
    // before reading through it.
    const auto line = [&](std::size_t k) -> const std::string* {
        return k < count ? &list[offset + k] : nullptr;
    };
    // Whatever is there and reads is shown as a whole record's line would be.
    fields[kChannel] = "1";
    if (const auto* relay = line(kRelayLine); relay && *relay >= "1" && *relay <= "8") {
        fields[kChannel] = *relay;
    }
    for (const bool off : {false, true}) {
        const auto* text = line(off ? kOffLine : kOnLine);
        const auto value = text ? ParseNumber(*text, separator) : std::nullopt;
        const auto digits = value ? NowDigits(*value) : std::nullopt;
        if (digits) FillGroup(fields, off, *digits);
    }
    if (const auto* togOn = line(kToggleOnLine); togOn && *togOn != "0") fields[kTogOn] = *togOn;
    if (const auto* togOff = line(kToggleOffLine); togOff && *togOff != "0") {
        fields[kTogOff] = *togOff;
    }
    bool anyDay = false;
    // Without a days line no weekday is set, so the date fields stay enabled.
    if (const auto* days = line(kDaysLine)) {
        for (std::size_t i = 0; i < kWeekdayCount; ++i) {
            fields.days[i] = i < days->size() && (*days)[i] == '1';
            anyDay = anyDay || fields.days[i];
        }
    }
    fields.dateFieldsEnabled = !anyDay;
    return fields;
}

std::size_t RecordLineCount(std::size_t offset, std::size_t lineCount) {
    // With 20 lines, offset 0 gives 9, offset 18 gives 2, and offset 20 or more gives 0.
    return offset < lineCount ? std::min(kRecordLines, lineCount - offset) : 0;
}

bool DateTimeKeyPasses(char key) {
    return AlwaysPasses(key) || IsDigit(key);
}

bool ChannelKeyPasses(char key) {
    return AlwaysPasses(key) || (key >= '1' && key <= '8');
}

// Allows one point and one digit after it: "1." still takes a digit, "1.5" takes none. The cursor
// position is not known here, so once a decimal is there, digits before the point are held back as
// well.
bool ToggleKeyPasses(std::string_view text, char key) {
    if (AlwaysPasses(key)) return true;
    const auto point = text.find('.');
    if (key == '.') return point == std::string_view::npos;
    if (IsDigit(key)) return point == std::string_view::npos || point + 1 >= text.size();
    return false;
}

}  // namespace tav
