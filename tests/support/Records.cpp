#include "tests/support/Records.h"

#include "schedule/NumberText.h"

namespace tav::test {

RecordList Lines(const RecordFields& r) {
    return {r.relay,    r.on,        r.off,
            r.toggleOn, r.toggleOff, r.days,
            r.state,    r.phase,     r.countdown.empty() ? r.toggleOn : r.countdown};
}

RecordList Record(const std::string& relay, const std::string& on, const std::string& off,
                  const std::string& toggleOn, const std::string& toggleOff,
                  const std::string& days) {
    RecordFields record;
    record.relay = relay;
    record.on = on;
    record.off = off;
    record.toggleOn = toggleOn;
    record.toggleOff = toggleOff;
    record.days = days;
    return Lines(record);
}

void Append(RecordList& list, const RecordFields& record) {
    const RecordList lines = Lines(record);
    list.insert(list.end(), lines.begin(), lines.end());
}

RecordList List(const std::vector<RecordFields>& records) {
    RecordList all;
    all.reserve(records.size() * kRecordLines);
    for (const RecordFields& record : records) Append(all, record);
    return all;
}

RecordList Join(std::initializer_list<RecordList> records) {
    RecordList all;
    for (const RecordList& record : records) all.insert(all.end(), record.begin(), record.end());
    return all;
}

std::string Dated(int year, int month, int day, int hour, int minute, int second) {
    return FormatNumber(EncodeDateTime({year, month, day, hour, minute, second, 0}).value(), '.');
}

std::string Daily(int hour, int minute, int second) {
    return Dated(2002, 1, 1, hour, minute, second);
}

std::string Moment(DateTime moment, char separator) {
    return FormatNumber(moment, separator);
}

std::string MomentMs(std::int64_t ms, char separator) {
    constexpr double kMsPerDay = 86'400'000.0;
    return FormatNumber(static_cast<double>(ms) / kMsPerDay, separator);
}

RecordList DatedRecord(int relay, const std::string& toggleOn, const std::string& toggleOff) {
    return Record(std::to_string(relay), Moment(ClockReading(2003, 12, 24, 18)),
                  Moment(ClockReading(2003, 12, 26, 8, 30)), toggleOn, toggleOff);
}

}  // namespace tav::test
