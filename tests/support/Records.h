#pragma once
// Timer records for tests, built one way: the fields as texts, the nine lines
// as the editor writes them.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "schedule/RecordList.h"
#include "tests/schedule/FakeClock.h"

namespace tav::test {

inline constexpr char kNoDays[] = "0000000";

// One record's fields; every one a text as it stands in the file. Each has
// its default, so a record is written with the fields it needs, in their
// order or by name.
struct RecordFields {
    std::string relay = "1";
    std::string on{};
    std::string off{};
    std::string toggleOn = "0";
    std::string toggleOff = "0";
    std::string days = kNoDays;
    std::string state = "0";
    std::string phase = "0";
    std::string countdown{};  // the toggle ON text when left empty
};

// The record's nine lines.
RecordList Lines(const RecordFields& record);
// The nine lines of a record with the fields a user enters, the rest as a
// record holds them before its first pass.
RecordList Record(const std::string& relay, const std::string& on, const std::string& off,
                  const std::string& toggleOn = "0", const std::string& toggleOff = "0",
                  const std::string& days = kNoDays);
// Appends the record's nine lines to `list`.
void Append(RecordList& list, const RecordFields& record);
// The records' lines one after the other.
RecordList List(const std::vector<RecordFields>& records);
// The records one after the other.
RecordList Join(std::initializer_list<RecordList> records);

// The ON or OFF text of a dated record for a local date and time, as the
// editor writes it.
std::string Dated(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// The ON or OFF text of a weekday record for a time of day (on 1 January
// 2002, as the editor writes it).
std::string Daily(int hour, int minute = 0, int second = 0);
// A clock reading as the record's number text.
std::string Moment(DateTime moment, char separator = '.');
// Milliseconds since 30 December 1899 as the record's number text.
std::string MomentMs(std::int64_t ms, char separator = '.');

// A record in date mode on `relay` from 24 December 2003 18:00 to 26 December
// 2003 08:30, pulsing `toggleOn` and `toggleOff` seconds ("0": steady).
RecordList DatedRecord(int relay, const std::string& toggleOn = "0",
                       const std::string& toggleOff = "0");

}  // namespace tav::test
