/*
 * Keeps a bounded list of relay switches, each with its time and cause. MarkRecords has to be
 * taken before a scheduler pass, so that SwitchedBy can compare it with the list afterwards and
 * name the record behind each relay's change. Written turns the difference between two output
 * bytes into entries, and entries that are too old or too many are folded into the starting byte.
 */
#include "history/SwitchHistory.h"

#include "schedule/RecordLines.h"
#include "schedule/Scheduler.h"

namespace tav {

namespace {
// Bit 0 is the state line, bit 1 the phase line: "1" and "0" give 1, "1" and "1" give 3. A line
// past the end counts as not set, so an incomplete last record is harmless.
std::uint8_t Marks(const RecordList& list, std::size_t first) {
    const auto line = [&](std::size_t k) -> const std::string* {
        return first + k < list.size() ? &list[first + k] : nullptr;
    };
    const std::string* state = line(kStateLine);
    const std::string* phase = line(kPhaseLine);
    return static_cast<std::uint8_t>((state != nullptr && *state == "1" ? 1 : 0) |
                                     (phase != nullptr && *phase == "1" ? 2 : 0));
}
}  // namespace

RecordMarks MarkRecords(const RecordList& workList) {
    RecordMarks marks;
    marks.reserve(workList.size() / kRecordLines + 1);
    for (std::size_t first = 0; first < workList.size(); first += kRecordLines) {
        marks.push_back(Marks(workList, first));
    }
    return marks;
}

// When several changed records share a relay, the last one wins: records 2 and 5 on relay 3 leave
// records[2] = 5.
SwitchCause SwitchedBy(const RecordMarks& before, const RecordList& after, SwitchReason reason) {
    SwitchCause cause = SwitchCause::Of(reason);
    std::size_t record = 0;
    for (std::size_t first = 0; first < after.size(); first += kRecordLines, ++record) {
        const std::uint8_t was = record < before.size() ? before[record] : 0;
        if (Marks(after, first) == was) continue;
        const std::int32_t relay = lines::RelayNumber(after[first]);
        if (relay < lines::kFirstRelay || relay > lines::kLastRelay) continue;
        cause.records[static_cast<std::size_t>(relay - 1)] = static_cast<int>(record);
    }
    return cause;
}

std::string SwitchReasonText(const SwitchEntry& entry) {
    switch (entry.reason) {
        case SwitchReason::Record:
            return entry.record >= 0 ? "record " + std::to_string(entry.record) : "a record";
        case SwitchReason::Manual:
            return "manual button";
        case SwitchReason::Remote:
            return "remote command";
        case SwitchReason::Reactivation:
            return "reactivation";
        case SwitchReason::Deactivation:
            return "deactivation";
        case SwitchReason::Fault:
            return "stopped: " + std::string(kFatalText);
        case SwitchReason::Stop:
            return "the stop";
        case SwitchReason::Resumed:
            return "stop refused";
        case SwitchReason::Port:
            return "port";
    }
    return {};
}

// At least one entry is kept, so a limit of 0 cannot drop a switch as soon as it is added.
SwitchHistory::SwitchHistory(DateTime startedAt, double spanDays, std::size_t maxEntries)
    : spanDays_(spanDays), maxEntries_(maxEntries < 1 ? 1 : maxEntries), keptSince_(startedAt) {}

void SwitchHistory::Written(DateTime at, std::uint8_t byte, const SwitchCause& cause) {
    // Only differing bits give entries: from 0x05 to 0x06 the difference is 0x03, so relay 1 went
    // off and relay 2 on.
    const auto changed = static_cast<std::uint8_t>(byte ^ lastByte_);
    lastByte_ = byte;
    for (int k = 0; k < kRelayCount; ++k) {
        if (((changed >> k) & 1) == 0) continue;
        SwitchEntry entry;
        entry.at = at;
        entry.relay = k + 1;
        entry.on = ((byte >> k) & 1) != 0;
        entry.record = cause.records[static_cast<std::size_t>(k)];
        // A relay that a record switched is told by its record, whatever
        // else the byte was written for.
        entry.reason = entry.record >= 0 ? SwitchReason::Record : cause.reason;
        entries_.push_back(entry);
        if (entries_.size() > maxEntries_) DropFront();
    }
    DropBefore(at);
}

void SwitchHistory::DropBefore(DateTime now) {
    while (!entries_.empty() && entries_.front().at < now - spanDays_) DropFront();
}

// Needs a non-empty list. The entry's effect goes into the starting byte before the pop, which
// ends the reference's life; relay 3 going on sets 0x04.
void SwitchHistory::DropFront() {
    const SwitchEntry& first = entries_.front();
    const auto bit = static_cast<std::uint8_t>(1u << (first.relay - 1));
    byteAtStart_ =
        static_cast<std::uint8_t>(first.on ? (byteAtStart_ | bit) : (byteAtStart_ & ~bit));
    if (first.at > keptSince_) keptSince_ = first.at;
    entries_.pop_front();
}

}  // namespace tav
