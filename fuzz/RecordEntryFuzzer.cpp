// The editor's showing of a stored record (the record lines to the edit
// panel's field texts) on any project file: it either shows the record or
// refuses it, and what it shows follows the record's lines. A shown record that
// passes the entry check, stored and shown again, shows the same fields.
//
// Input layout (FuzzedDataProvider takes the parameters from the end): decimal
// separator, the offset of the record to show; the rest is the file's text.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "editor/entry/Entry.h"
#include "schedule/RecordList.h"
#include "schedule/TextFile.h"

namespace {

// Widths of the twelve date/time fields, ON group then OFF group.
constexpr std::size_t kFieldWidths[tav::kDateTimeFieldCount] = {2, 2, 4, 2, 2, 2, 2, 2, 4, 2, 2, 2};
constexpr std::size_t kTimeOfDayFirst = 3;  // hour, minute and second of each group

[[noreturn]] void Fail() {
    std::abort();
}

bool AllDigits(std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

void CheckShown(const tav::EntryFields& fields, const tav::RecordList& list, std::size_t offset) {
    const std::string& relay = list[offset + tav::kRelayLine];
    const std::string expectedChannel = relay < "1" || relay > "8" ? "1" : relay;
    if (fields[tav::kChannel] != expectedChannel) Fail();

    for (std::size_t field = 0; field < tav::kDateTimeFieldCount; ++field) {
        const std::string& digits = fields.texts[field];
        if (digits.size() != kFieldWidths[field] || !AllDigits(digits)) Fail();
    }

    for (const auto& [field, line] : {std::pair{tav::kTogOn, tav::kToggleOnLine},
                                      std::pair{tav::kTogOff, tav::kToggleOffLine}}) {
        const std::string& text = list[offset + line];
        if (fields[field] != (text == "0" ? std::string() : text)) Fail();
    }

    const std::string& days = list[offset + tav::kDaysLine];
    bool anyDay = false;
    for (std::size_t day = 0; day < tav::kWeekdayCount; ++day) {
        if (fields.days[day] != (day < days.size() && days[day] == '1')) Fail();
        anyDay = anyDay || fields.days[day];
    }
    if (fields.dateFieldsEnabled == anyDay) Fail();  // weekday mode disables the dates
}

// Shown, checked, stored and shown again: the same fields. In weekday mode the
// hidden date fields are stored as 1 January 2002 and only the times compare.
void CheckStoredAgain(const tav::EntryFields& shown, char separator) {
    const tav::CheckResult check = tav::CheckTimeValue(shown, separator);
    if (check.result != tav::kCheckFailed && check.result != tav::kNothingEntered &&
        check.result != tav::kEntryValid) {
        Fail();
    }
    if (check.result != tav::kEntryValid) return;
    const auto lines = tav::RecordLines(check.entry, separator);
    const tav::RecordList stored(lines.begin(), lines.end());
    const std::optional<tav::EntryFields> again = tav::FieldsFromRecord(stored, 0, separator);
    if (!again) Fail();
    for (std::size_t field = 0; field < tav::kEntryFieldCount; ++field) {
        const bool dateField =
            field < tav::kDateTimeFieldCount && field % tav::kGroupFieldCount < kTimeOfDayFirst;
        if (dateField && !shown.dateFieldsEnabled) continue;
        if (again->texts[field] != shown.texts[field]) Fail();
    }
    if (again->days != shown.days || again->dateFieldsEnabled != shown.dateFieldsEnabled) Fail();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const char separator = input.ConsumeBool() ? ',' : '.';
    const auto offsetChoice = input.ConsumeIntegral<std::uint16_t>();
    const tav::RecordList list = tav::SplitLines(input.ConsumeRemainingBytesAsString());
    // Any offset up to a record past the end of the list.
    const std::size_t offset = offsetChoice % (list.size() + tav::kRecordLines + 1);

    const std::optional<tav::EntryFields> shown = tav::FieldsFromRecord(list, offset, separator);
    const bool complete = offset < list.size() && list.size() - offset > tav::kDaysLine;
    if (!complete && shown) Fail();
    if (shown) {
        CheckShown(*shown, list, offset);
        CheckStoredAgain(*shown, separator);
    }

    // The editor opens on a record's first line: any record that starts in the
    // list, an incomplete last one included, or 0.
    const std::size_t toShow = tav::OffsetToShow(offset, list.size());
    if (toShow % tav::kRecordLines != 0) Fail();
    if (toShow != 0 && toShow >= list.size()) Fail();
    return 0;
}
