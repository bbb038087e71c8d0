#include "preview/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "preview/Countdown.h"
#include "preview/Moments.h"
#include "preview/Recorder.h"
#include "schedule/DateTime.h"
#include "schedule/NumberText.h"
#include "schedule/RecordLines.h"
#include "schedule/RecordStep.h"
#include "schedule/Scheduler.h"

namespace tav::preview {
namespace {

using namespace lines;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct Record {
    RecordReading reading;
    double onTime = 0.0;  // TimeOfDay of reading.on
    double offTime = 0.0;
    bool toggling = false;
    bool anyDay = false;  // a day 1..7 marked
    // Run state beside the lines: the pass after which the countdown line is
    // what the passes would have written (passes after it only ran it down).
    std::int64_t countdownAt = -1;
    // While on in a linear piece: the pass at which it expires there (-1 for
    // none), once looked for; it holds until that pass.
    bool expiryKnown = false;
    std::int64_t expiry = -1;
    // Pulsing without its flips being visited, when no switching pass is
    // asked for: the flips follow from the passes each phase lasts.
    // `passesToFlip` counts the passes after countdownAt to the next flip.
    bool cycling = false;
    std::int64_t passesToFlip = 0;
    std::int64_t onPasses = 0;
    std::int64_t offPasses = 0;
};

// The last write of a relay bit: by which pass and record, and its value.
struct BitWrite {
    std::int64_t pass = -1;
    std::size_t record = 0;
    bool on = false;
    bool After(std::int64_t p, std::size_t r) const {
        return pass > p || (pass == p && record > r);
    }
};

// A record and the next pass at which it is due: it may do more there than
// run its countdown down. The queue of them is ordered by pass, then record.
struct DueRecord {
    std::int64_t pass;
    std::size_t record;
    bool operator>(const DueRecord& other) const {
        return pass != other.pass ? pass > other.pass : record > other.record;
    }
};

class Engine {
public:
    Engine(RecordList workList, std::int32_t portOut, Passes& passes, const Options& options)
        : passes_(passes),
          options_(options),
          countdowns_(options.separator),
          recorder_(result_, options) {
        result_.workList = std::move(workList);
        result_.portOut = portOut;
        initialPortOut_ = portOut;
    }

    Result Run() {
        if (passes_.count == 0) return Done();
        lastPass_ = passes_.count - 1;
        if (!ReadRecords()) {
            // A record no pass can read: the first pass stops at it.
            OpenRunningStretches();
            FixedClock clock;
            clock.now = passes_.Value(0);
            std::int32_t portOut = result_.portOut;
            ExecutePortCommandList(result_.workList, portOut, clock, options_.separator);
            result_.invalidAt = passes_.At(0);
            Finish(0);
            return Done();
        }
        OpenRunningStretches();
        for (const Piece& piece : passes_.pieces) {
            const bool ok = piece.linear ? RunLinear(piece) : RunStepping(piece);
            if (!ok) return Done();
        }
        for (std::size_t r = 0; r < records_.size(); ++r) Materialize(r, lastPass_, lastPass_);
        Finish(lastPass_);
        return Done();
    }

private:
    Result Done() {
        result_.steps = steps_ + countdowns_.Stepped();
        return std::move(result_);
    }

    // Whoever asked for the result no longer wants it.
    bool Cancelled() {
        if (options_.cancel == nullptr || !options_.cancel->load(std::memory_order_relaxed)) {
            return false;
        }
        result_.cancelled = true;
        return true;
    }

    std::string* Lines(std::size_t r) { return result_.workList.data() + r * kRecordLines; }

    // False when a record cannot be read at all: the first pass then ends there.
    bool ReadRecords() {
        const std::size_t lineCount = result_.workList.size();
        records_.reserve(lineCount / kRecordLines);
        for (std::size_t first = 0; first < lineCount; first += kRecordLines) {
            if (lineCount - first < kRecordLines) return false;
            const std::string* lines = result_.workList.data() + first;
            Record record;
            if (!ReadRecord(lines, options_.separator, record.reading)) return false;
            record.onTime = TimeOfDay(record.reading.on);
            record.offTime = TimeOfDay(record.reading.off);
            record.anyDay = MarksAnyDay(lines[kDaysLine]);
            record.toggling = !IsZero(lines[kToggleOnLine]);
            records_.push_back(record);
        }
        return true;
    }

    void OpenRunningStretches() {
        if (!options_.collectEvents) return;
        const Ms first = passes_.At(0);
        for (std::size_t r = 0; r * kRecordLines + kRecordLines <= result_.workList.size(); ++r) {
            const std::string* lines = Lines(r);
            if (!IsOne(lines[kStateLine])) continue;
            const std::int32_t relay = RelayNumber(lines[kRelayLine]);
            if (relay < kFirstRelay || relay > kLastRelay) continue;
            recorder_.AlreadyOn(r, relay, first);
        }
    }

    // Closes the stretches still open at pass `last`; the output byte from the
    // last write of each bit when flips were not visited.
    void Finish(std::int64_t last) {
        if (!options_.collectSwitches) {
            std::int32_t out = initialPortOut_;
            for (int relay = 0; relay < kRelayCount; ++relay) {
                const BitWrite& write = lastWrites_[static_cast<std::size_t>(relay)];
                if (write.pass < 0) continue;
                const std::int32_t bit = std::int32_t{1} << relay;
                out = write.on ? (out | bit) : (out & ~bit);
            }
            result_.portOut = out;
        }
        recorder_.Close(passes_.At(last));
    }

    void NoteWrite(std::size_t r, std::int64_t k, bool on) {
        BitWrite& write = lastWrites_[static_cast<std::size_t>(records_[r].reading.relay - 1)];
        if (!write.After(k, r)) write = {k, r, on};
    }

    // Brings record r's phase and countdown lines to what pass k leaves in
    // them. Flips of a cycling record after pass `counted` (one that returned
    // -1) neither set the byte nor make its stretch pulse.
    void Materialize(std::size_t r, std::int64_t k, std::int64_t counted) {
        Record& record = records_[r];
        if (!record.toggling || k <= record.countdownAt) return;
        std::string* lines = Lines(r);
        if (IsOne(lines[kStateLine])) {
            if (record.cycling) {
                Cycle(r, k, counted);
            } else {
                lines[kCountdownLine] =
                    countdowns_.After(lines[kCountdownLine], k - record.countdownAt);
            }
        }
        record.countdownAt = k;
    }

    // A cycling record from countdownAt to pass k.
    void Cycle(std::size_t r, std::int64_t k, std::int64_t counted) {
        Record& record = records_[r];
        std::string* lines = Lines(r);
        const std::int64_t flip = record.countdownAt + record.passesToFlip;
        if (k < flip) {
            lines[kCountdownLine] =
                countdowns_.After(lines[kCountdownLine], k - record.countdownAt);
            record.passesToFlip -= k - record.countdownAt;
            return;
        }
        // The first flip turns the relay on unless the ON phase was running.
        const bool onFirst = !IsOne(lines[kPhaseLine]);
        const std::int64_t firstPhasePasses = onFirst ? record.onPasses : record.offPasses;
        const std::int64_t secondPhasePasses = onFirst ? record.offPasses : record.onPasses;
        const std::int64_t into = (k - flip) % (firstPhasePasses + secondPhasePasses);
        const bool inFirst = into < firstPhasePasses;
        // Passes since the last flip.
        const std::int64_t since = inFirst ? into : into - firstPhasePasses;
        const bool on = inFirst ? onFirst : !onFirst;
        const std::int64_t lastFlip = k - since;
        SetFlag(lines[kPhaseLine], on ? '1' : '0');
        lines[kCountdownLine] =
            countdowns_.After(lines[on ? kToggleOnLine : kToggleOffLine], since);
        record.passesToFlip = (on ? record.onPasses : record.offPasses) - since;
        if (lastFlip <= counted) {
            NoteWrite(r, lastFlip, on);
        } else if (lastFlip > flip &&
                   lastFlip - (on ? record.offPasses : record.onPasses) <= counted) {
            NoteWrite(r, lastFlip - (on ? record.offPasses : record.onPasses), !on);
        }
        if (flip <= counted) recorder_.Flipped(r);
    }

    // Whether record r, on and toggling, can pulse without its flips being
    // visited: each of its countdown texts runs down to a flip.
    bool CanCycle(std::size_t r) {
        Record& record = records_[r];
        const std::string* lines = Lines(r);
        bool fails = false;
        const std::int64_t reach = lastPass_ + 1;
        record.passesToFlip =
            countdowns_.NextChange(lines[kCountdownLine], reach - record.countdownAt, fails);
        if (record.passesToFlip < 1 || fails) return false;
        record.onPasses = countdowns_.NextChange(lines[kToggleOnLine], reach, fails);
        if (record.onPasses < 1 || fails) return false;
        record.offPasses = countdowns_.NextChange(lines[kToggleOffLine], reach, fails);
        return record.offPasses >= 1 && !fails;
    }

    // Record r in pass k, which reads `pass`, stepped as the scheduler steps it.
    RecordStep Step(std::size_t r, std::int64_t k, const PassReading& pass, std::int32_t& out) {
        Materialize(r, k - 1, k - 1);
        Record& record = records_[r];
        record.cycling = false;
        std::string* lines = Lines(r);
        const bool worksToday =
            record.reading.weekdayMode && WorksOnDay(lines[kDaysLine], DayOfWeek(pass.now));
        record.countdownAt = k;
        ++steps_;
        const RecordStep step =
            StepRecord(lines, record.reading, pass, worksToday, out, options_.separator);
        if (step == RecordStep::Unreadable) {
            record.countdownAt = k - 1;
        } else if (step == RecordStep::SwitchedOn || step == RecordStep::Expired) {
            record.expiryKnown = false;
        }
        return step;
    }

    // What a pass that switched leaves in the record events and lanes.
    void Note(std::size_t r, RecordStep step, Ms at) {
        const int relay = records_[r].reading.relay;
        if (step == RecordStep::SwitchedOn) {
            recorder_.SwitchedOn(r, relay, at);
        } else if (step == RecordStep::Expired) {
            recorder_.Expired(r, relay, at);
        } else if (step == RecordStep::Flipped) {
            recorder_.Flipped(r);
        }
    }

    // A pass that returned -1 at record r: the records before it have been
    // through pass k, the others through pass k - 1.
    void Stop(std::int64_t k, std::size_t r) {
        for (std::size_t i = 0; i < records_.size(); ++i) Materialize(i, i < r ? k : k - 1, k - 1);
        result_.invalidAt = passes_.At(k);
        Finish(k);
    }

    // A record that switched in the pass being run, and how.
    struct SwitchedRecord {
        std::size_t record;
        RecordStep step;
    };

    // Pass k over the records in `due` order; false when it returned -1.
    template <typename NextRecord>
    bool Pass(std::int64_t k, DateTime now, Ms at, NextRecord&& next) {
        const PassReading pass{now, TimeOfDay(now)};
        std::int32_t out = result_.portOut;
        switched_.clear();
        bool anySwitched = false;
        for (std::size_t r = next(); r != kNone; r = next()) {
            const RecordStep step = Step(r, k, pass, out);
            if (step == RecordStep::Unreadable) {
                Stop(k, r);
                return false;
            }
            if (Switches(step)) {
                anySwitched = true;
                switched_.push_back({r, step});
            }
        }
        if (!anySwitched) return true;
        result_.portOut = out;
        for (const SwitchedRecord& s : switched_) {
            NoteWrite(s.record, k, (out & records_[s.record].reading.bit) != 0);
        }
        recorder_.Switched(at, out);
        for (const SwitchedRecord& s : switched_) Note(s.record, s.step, at);
        return true;
    }

    bool RunStepping(const Piece& piece) {
        for (std::int64_t k = piece.first; k <= piece.last; ++k) {
            if (Cancelled()) return false;
            std::size_t r = 0;
            const bool ok = Pass(k, passes_.Value(k), passes_.At(k),
                                 [&] { return r < records_.size() ? r++ : kNone; });
            if (!ok) return false;
        }
        return true;
    }

    // --- Linear pieces: the next pass at which a record can do anything but
    // run its countdown down.

    // The next pass from k0 on, within the piece, at which record r switches
    // on, expires, flips or stops the pass; -1 for none.
    std::int64_t NextDue(const Piece& piece, std::size_t r, std::int64_t k0) {
        const std::int64_t hi = piece.last;
        if (k0 > hi) return -1;
        Record& record = records_[r];
        const std::string* lines = Lines(r);
        if (!IsOne(lines[kStateLine])) {
            if (record.reading.weekdayMode) {
                if (!record.anyDay || !(record.onTime <= record.offTime)) return -1;
                return NextOnMarkedDay(piece, lines[kDaysLine], k0, hi, record.onTime,
                                       &record.offTime);
            }
            const std::int64_t at =
                FirstWhere(piece, k0, hi, [&](DateTime v) { return record.reading.on <= v; });
            return at <= hi && ValueIn(piece, at) <= record.reading.off ? at : -1;
        }
        if (!record.expiryKnown) {
            record.expiry = -1;
            if (record.reading.weekdayMode) {
                if (record.anyDay) {
                    record.expiry =
                        NextOnMarkedDay(piece, lines[kDaysLine], k0, hi, record.offTime, nullptr);
                }
            } else {
                const std::int64_t at =
                    FirstWhere(piece, k0, hi, [&](DateTime v) { return v >= record.reading.off; });
                if (at <= hi) record.expiry = at;
            }
            record.expiryKnown = true;
        }
        std::int64_t due = record.expiry;
        if (record.toggling && !options_.collectSwitches && !record.cycling)
            record.cycling = CanCycle(r);
        if (record.toggling && !record.cycling) {
            const std::int64_t limit = std::min(hi, due < 0 ? hi : due) - record.countdownAt;
            bool fails = false;
            const std::int64_t n = countdowns_.NextChange(lines[kCountdownLine], limit, fails);
            if (n >= 0) {
                const std::int64_t at = std::max(k0, record.countdownAt + n);
                if (due < 0 || at < due) due = at;
            }
        }
        return due;
    }

    bool RunLinear(const Piece& piece) {
        std::priority_queue<DueRecord, std::vector<DueRecord>, std::greater<>> queue;
        for (Record& record : records_) record.expiryKnown = false;
        for (std::size_t r = 0; r < records_.size(); ++r) {
            const std::int64_t due = NextDue(piece, r, piece.first);
            if (due >= 0) queue.push({due, r});
        }
        std::vector<std::size_t> stepped;
        while (!queue.empty()) {
            if (Cancelled()) return false;
            const std::int64_t k = queue.top().pass;
            stepped.clear();
            const Ms at = piece.base + k * piece.slope;
            const bool ok = Pass(k, ValueIn(piece, k), at, [&]() -> std::size_t {
                if (queue.empty() || queue.top().pass != k) return kNone;
                const std::size_t r = queue.top().record;
                queue.pop();
                stepped.push_back(r);
                return r;
            });
            if (!ok) return false;
            for (const std::size_t r : stepped) {
                const std::int64_t due = NextDue(piece, r, k + 1);
                if (due >= 0) queue.push({due, r});
            }
        }
        return true;
    }

    Passes& passes_;
    const Options& options_;
    Countdowns countdowns_;
    Result result_;
    Recorder recorder_;
    std::vector<Record> records_;
    std::vector<SwitchedRecord> switched_;
    std::array<BitWrite, kRelayCount> lastWrites_{};
    std::int32_t initialPortOut_ = 0;
    std::int64_t lastPass_ = 0;
    std::int64_t steps_ = 0;
};

}  // namespace

Result RunEngine(RecordList workList, std::int32_t portOut, Passes& passes,
                 const Options& options) {
    return Engine(std::move(workList), portOut, passes, options).Run();
}

}  // namespace tav::preview
