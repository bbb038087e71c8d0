#pragma once
// SwitchHistory: the switches the program actually wrote to the port, one
// entry per relay that changed, with the moment, on or off, and why. Only
// bytes that reached the port count, each compared with the last one that
// did; a byte that changes nothing adds nothing. It is kept in memory only,
// and bounded twice: entries older than its span (24 hours) before the newest
// write are dropped, and so is the oldest entry beyond its count. What the
// dropped entries did is folded into the byte at the start of what is kept,
// so the relays' states are known over the whole of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "schedule/DateTime.h"
#include "schedule/RecordList.h"

namespace tav {

// Why a byte went to the port.
enum class SwitchReason : std::uint8_t {
    Record,        // a record switched its relay (in a pass, or the first pass of a reload)
    Manual,        // Write, Clear All or Set All in the window
    Remote,        // a command from outside (MQTT, the status socket)
    Reactivation,  // a fresh copy of the records: a relay no record of it holds on
    Deactivation,  // the system was switched off
    Fault,         // a pass met a record it cannot read and stopped the system
    Stop,          // the stop: the relays go off before the program ends
    Resumed,       // a stop was refused: the relays get their byte back
    Port,          // the port was left, taken up or written again after a fault
};

// What the controller tells with a byte: the reason and, for relays that a
// record switched, that record's number (from 0, as the editor numbers it);
// a relay with a record is told as switched by it.
struct SwitchCause {
    SwitchReason reason = SwitchReason::Manual;
    // Per relay index (0 = relay 1): the record that switched it, or -1.
    std::array<int, kRelayCount> records{-1, -1, -1, -1, -1, -1, -1, -1};

    // `reason` for every relay.
    static SwitchCause Of(SwitchReason reason) {
        SwitchCause cause;
        cause.reason = reason;
        return cause;
    }
};

// Which record of a pass switched which relay. A pass changes a record's state
// or phase line exactly when it switches it on, lets it expire or flips its
// phase; the marks hold those two lines of each record, and the record of a
// relay is the last in list order whose marks changed, as the last one wins
// the relay in a pass.
using RecordMarks = std::vector<std::uint8_t>;
RecordMarks MarkRecords(const RecordList& workList);
// The cause of the byte a pass over `after` wrote, its marks before the pass
// being `before`: `reason`, with each relay's record where one switched it.
SwitchCause SwitchedBy(const RecordMarks& before, const RecordList& after, SwitchReason reason);

struct SwitchEntry {
    DateTime at = 0.0;  // the clock reading of the write
    int relay = 0;      // 1..8
    bool on = false;
    SwitchReason reason = SwitchReason::Manual;
    int record = -1;  // with SwitchReason::Record: the record, from 0
    friend bool operator==(const SwitchEntry&, const SwitchEntry&) = default;
};

// "record 2", "manual button", "remote command", "reactivation",
// "deactivation", "stopped: Fatal error in time data.", "the stop",
// "stop refused", "port".
std::string SwitchReasonText(const SwitchEntry& entry);

class SwitchHistory {
public:
    static constexpr double kDefaultSpanDays = 1.0;  // 24 hours
    static constexpr std::size_t kDefaultMaxEntries = 10'000;

    // Kept from `startedAt` (the program's start), when no relay had been
    // switched by it.
    explicit SwitchHistory(DateTime startedAt, double spanDays = kDefaultSpanDays,
                           std::size_t maxEntries = kDefaultMaxEntries);

    // `byte` reached the port at `at` for `cause`: an entry per relay whose
    // bit differs from the last byte that reached it, in relay order.
    void Written(DateTime at, std::uint8_t byte, const SwitchCause& cause);
    // Drops what is older than the span before `now` (a reader calls it
    // before it looks, so that a quiet hour drops old entries too).
    void DropBefore(DateTime now);

    // Oldest first.
    const std::deque<SwitchEntry>& Entries() const { return entries_; }
    // The moment from which the entries tell every switch: the start, or the
    // last dropped entry's moment.
    DateTime KeptSince() const { return keptSince_; }
    // The relays at KeptSince (bit n-1 for relay n), as written by then.
    std::uint8_t ByteAtStart() const { return byteAtStart_; }
    // The last byte that reached the port.
    std::uint8_t LastByte() const { return lastByte_; }
    double SpanDays() const { return spanDays_; }
    std::size_t MaxEntries() const { return maxEntries_; }

private:
    void DropFront();

    double spanDays_;
    std::size_t maxEntries_;
    DateTime keptSince_;
    std::uint8_t byteAtStart_ = 0;
    std::uint8_t lastByte_ = 0;
    std::deque<SwitchEntry> entries_;
};

}  // namespace tav
