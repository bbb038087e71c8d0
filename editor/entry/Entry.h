#pragma once
// The record editor's entry logic, free of widgets: the texts and states of the
// edit panel's fields, the check of an entry, and the conversion between the
// fields and the nine lines of a timer record.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "schedule/DateTime.h"
#include "schedule/RecordList.h"

namespace tav {

// The fifteen text fields of the edit panel, in Tag order.
enum EntryField : std::size_t {
    kOnDay,
    kOnMonth,
    kOnYear,
    kOnHour,
    kOnMinute,
    kOnSecond,
    kOffDay,
    kOffMonth,
    kOffYear,
    kOffHour,
    kOffMinute,
    kOffSecond,
    kTogOn,
    kTogOff,
    kChannel,
};
inline constexpr std::size_t kEntryFieldCount = 15;
// The date/time fields are the first twelve; each group has six.
inline constexpr std::size_t kDateTimeFieldCount = 12;
inline constexpr std::size_t kGroupFieldCount = 6;
inline constexpr std::size_t kWeekdayCount = 7;

// Tags by which the window finds its fields: 0 to 5 the ON group, 7 to 12 the
// OFF group, 100 the toggle fields (and the duplicate box), 200 the relay field.
inline constexpr int kFirstOffTag = 7;
inline constexpr int kToggleTag = 100;
inline constexpr int kChannelTag = 200;
int TagOf(EntryField field);

// The field's name for people, as messages and screen readers give it:
// "ON day", "OFF second", "Toggle ON", "Relay".
std::string_view FieldName(EntryField field);
// The weekday of position `day` (0 = Sunday): "Sunday" .. "Saturday".
std::string_view WeekdayName(std::size_t day);

// Whether a field belongs to the date/time fields and to which group.
constexpr bool IsDateField(std::size_t field) {
    return field < kDateTimeFieldCount && field % kGroupFieldCount < 3;
}

// What the edit panel holds. Weekdays are Sunday first.
struct EntryFields {
    std::array<std::string, kEntryFieldCount> texts{};
    std::array<bool, kWeekdayCount> days{};
    // The six date fields are disabled in weekday mode.
    bool dateFieldsEnabled = true;

    std::string& operator[](EntryField field) { return texts[field]; }
    const std::string& operator[](EntryField field) const { return texts[field]; }
};

// The filled count over the twelve date/time fields: a disabled field counts,
// an enabled one counts when its text is not empty.
int FilledCount(const EntryFields& fields);

// True when `day` is not above the length of the month; February has 29 days in
// every year divisible by 4. Months outside 1 to 12 are allowed 31 days.
bool CheckMonthDays(int day, int month, int year);

// The values of a checked entry, stored as a record by EnterTimedata.
struct TimeEntry {
    DateTime onDateTime = 0;
    DateTime offDateTime = 0;
    std::string channelText;
    std::string toggleOnText;   // as typed, "0" for none
    std::string toggleOffText;  // as typed, "0" for none
    std::string daysText;       // seven '0' or '1', Sunday first
};

// How a failed check is to be told.
enum class CheckReport {
    None,           // nothing to tell
    ErrorBox,       // an error box with `message`
    GeneralReport,  // the general error report with the conversion's text
};

struct CheckResult {
    // 0 = a check failed, 1 = nothing was entered, 2 = valid.
    int result = 0;
    CheckReport report = CheckReport::None;
    std::string message;
    // The field the failed check is about, where the cursor goes.
    std::optional<EntryField> field;
    TimeEntry entry;  // set only when result is 2
};

inline constexpr int kCheckFailed = 0;
inline constexpr int kNothingEntered = 1;
inline constexpr int kEntryValid = 2;

// The checks of an entry in their fixed order; the first that fails gives its
// one message and names the field it is about. "Error: Times need completing"
// names the first empty field in reading order ("...: ON hour is empty"). A date that passes them
// but is no calendar date (month 0, 29 February 2100) fails with "Error: ON date does not exist" or
// its OFF twin. A relay text other than one digit 1 to 8 (pasted, or a loaded line such as "10")
// fails with "Error: Relay value out of limits. [1 - 8]". A text that is no number fails with the
// conversion's own text. `separator` is the regional decimal separator, accepted in the toggle
// fields besides '.'.
CheckResult CheckTimeValue(const EntryFields& fields, char separator);

// The nine lines EnterTimedata stores: the state and phase lines "0", the
// countdown line a copy of the toggle ON text.
std::array<std::string, kRecordLines> RecordLines(const TimeEntry& entry, char separator);

// The fourteen digits DDMMYYYYHHMMSS of a date-time rounded to the millisecond;
// nullopt when it is no representable date-time.
std::optional<std::string> NowDigits(DateTime value);
// Writes the fourteen digits into the ON group, or into the OFF group.
void FillGroup(EntryFields& fields, bool offGroup, std::string_view digits);
// The OFF group is the one of a Tag of 7 or more.
constexpr bool IsOffTag(int tag) {
    return tag >= kFirstOffTag;
}

// The fields showing the record that begins at line `offset`: the relay line
// ("1" for a line that sorts before "1" or after "8"), the ON and OFF date-times
// split into their fields, the toggle lines ("0" shows as empty) and the days
// line (padded with '0' to seven). nullopt when the list ends before the
// record's days line, or its ON or OFF line is no number or no date-time.
std::optional<EntryFields> FieldsFromRecord(const RecordList& list, std::size_t offset,
                                            char separator);

// A record the list ends in before its nine lines are complete, as a list read
// from a file may: true when the record at `offset` has fewer than nine lines.
bool IsIncompleteRecord(std::size_t offset, std::size_t lineCount);
// The fields of such a record, from the lines it has that read as FieldsFromRecord
// reads them; the others stay empty (the relay field "1").
EntryFields FieldsFromIncompleteRecord(const RecordList& list, std::size_t offset, char separator);

// The offset to show when the editor opens: `offset` itself while a record
// starts there, else the last record, or 0.
std::size_t OffsetToShow(std::size_t offset, std::size_t lineCount);

// Navigation. Every offset these give is the first line of a record (a
// multiple of nine), whatever the line count: a list read from a file may end
// in an incomplete record, which is shown as well, so that it can be completed
// or deleted.
// The last record, or 0.
std::size_t LastRecordOffset(std::size_t lineCount);
// Previous: the record before; from the first record, the last one.
std::size_t PreviousRecordOffset(std::size_t offset, std::size_t lineCount);
// Next: the record after while it can be shown; otherwise the first.
std::size_t NextRecordOffset(std::size_t offset, std::size_t lineCount);
// Where a new record goes: after the last complete record, so before the lines
// of an incomplete one, which keeps them as they are and stays the last.
std::size_t NewRecordOffset(std::size_t lineCount);
// How many lines from `offset` belong to the record there: nine, or fewer for
// an incomplete last record.
std::size_t RecordLineCount(std::size_t offset, std::size_t lineCount);

// Key filters. A typed character passes when these return true; backspace and
// Enter always pass. The toggle filter looks at the field's whole text.
inline constexpr char kBackspaceKey = 8;
inline constexpr char kEnterKey = 13;
bool DateTimeKeyPasses(char key);
bool ChannelKeyPasses(char key);
bool ToggleKeyPasses(std::string_view text, char key);

}  // namespace tav
