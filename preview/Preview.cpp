#include "preview/Preview.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>

#include "schedule/DateTime.h"
#include "schedule/NumberText.h"
#include "schedule/RecordLines.h"
#include "schedule/RecordStep.h"
#include "schedule/Scheduler.h"

namespace tav::preview {
namespace {

using namespace lines;

constexpr Ms kMsPerSecond = 1'000;
// The span's offset is looked at once per quarter hour; where it differs from
// the last look, a search finds the second the change took effect, wherever
// in the quarter hour it falls. Two changes within one quarter hour that
// cancel out would be missed.
constexpr Ms kOffsetProbeSeconds = 15 * 60;
// Countdowns of t tenths of a second with t below this are run down in closed
// form (see TenthsChain).
constexpr std::int64_t kMaxClosedTenths = 10'000'000'000'000;  // 10^13
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

Ms FloorDiv(Ms a, Ms b) {
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// ---------------------------------------------------------------------------
// When the passes fall and what they read.

// A run of passes first..last (pass numbers, 0 = the first pass of the span).
// In a linear piece pass k reads ClockValue(base + k * slope), which never
// decreases with k and stays at or after 30 December 1899, so that a day's
// passes lie together and a time of day grows within them. Other pieces are
// run pass by pass.
struct Piece {
    std::int64_t first = 0;
    std::int64_t last = -1;
    bool linear = false;
    Ms base = 0;
    Ms slope = 0;
};

class Passes {
public:
    virtual ~Passes() = default;
    // What pass k reads, and the moment of it, for any pass.
    virtual DateTime Value(std::int64_t k) = 0;
    virtual Ms At(std::int64_t k) = 0;

    std::int64_t count = 0;  // how many passes; 0 for none
    std::vector<Piece> pieces;
};

// A span of local time, as the plan tool's clock counts it.
class LocalPasses final : public Passes {
public:
    explicit LocalPasses(const Span& span) : from_(span.from), step_(span.step) {
        if (span.step < 1 || span.to < span.from) return;
        count = (span.to - span.from) / span.step + 1;
        // Before 30 December 1899 a time of day runs backwards; pass by pass there.
        std::int64_t firstLinear = 0;
        if (span.from < 0) firstLinear = std::min(count, (-span.from + step_ - 1) / step_);
        if (firstLinear > 0) pieces.push_back({0, firstLinear - 1, false, 0, 0});
        if (firstLinear < count) pieces.push_back({firstLinear, count - 1, true, from_, step_});
    }
    DateTime Value(std::int64_t k) override { return ClockValue(At(k)); }
    Ms At(std::int64_t k) override { return from_ + k * step_; }

private:
    Ms from_;
    Ms step_;
};

// A span of UTC read through the program's local clock in a zone.
class ZonePasses final : public Passes {
public:
    ZonePasses(const ZoneSpan& span, const UtcOffsetLookup& offsetAt)
        : fromUtc_(span.fromUtc),
          step_(span.step),
          offsetAt_(offsetAt),
          clock_([this] { return utcNow_; }, offsetAt) {
        if (span.step < 1 || span.toUtc < span.fromUtc) return;
        count = (span.toUtc - span.fromUtc) / span.step + 1;
        const Ms lastUtc = UtcOf(count - 1);
        // Pass numbers at which the offset changes.
        std::vector<std::int64_t> starts{0};
        Ms second = FloorDiv(fromUtc_, kMsPerSecond);
        const Ms lastSecond = FloorDiv(lastUtc, kMsPerSecond);
        std::optional<std::int64_t> offset = offsetAt_(second);
        while (second < lastSecond) {
            const Ms next = std::min(
                lastSecond, (FloorDiv(second, kOffsetProbeSeconds) + 1) * kOffsetProbeSeconds);
            const std::optional<std::int64_t> nextOffset = offsetAt_(next);
            if (nextOffset != offset) {
                // The first second of the new offset.
                Ms lo = second;
                Ms hi = next;
                while (hi - lo > 1) {
                    const Ms mid = lo + (hi - lo) / 2;
                    (offsetAt_(mid) == offset ? lo : hi) = mid;
                }
                const std::int64_t k = FirstPassAtOrAfter(hi * kMsPerSecond);
                if (k > starts.back() && k < count) starts.push_back(k);
                offset = nextOffset;
            }
            second = next;
        }
        for (std::size_t i = 0; i < starts.size(); ++i) {
            const std::int64_t first = starts[i];
            const std::int64_t last = i + 1 < starts.size() ? starts[i + 1] - 1 : count - 1;
            pieces.push_back(MakePiece(first, last));
        }
    }

    DateTime Value(std::int64_t k) override {
        utcNow_ = UtcOf(k);
        return clock_.Now();
    }
    Ms At(std::int64_t k) override { return MomentOfValue(Value(k)); }

private:
    Ms UtcOf(std::int64_t k) const { return fromUtc_ + k * step_; }
    std::int64_t FirstPassAtOrAfter(Ms utc) const {
        if (utc <= fromUtc_) return 0;
        return (utc - fromUtc_ + step_ - 1) / step_;
    }
    // Linear when the clock reads its first and last pass as one offset would.
    Piece MakePiece(std::int64_t first, std::int64_t last) {
        Piece piece{first, last, false, 0, 0};
        const DateTime firstValue = Value(first);
        const Ms base = MomentOfValue(firstValue) - first * step_;
        if (firstValue > 0.0 && base + first * step_ >= 0 &&
            ClockValue(base + first * step_) == firstValue &&
            ClockValue(base + last * step_) == Value(last)) {
            piece.linear = true;
            piece.base = base;
            piece.slope = step_;
        }
        return piece;
    }

    Ms fromUtc_;
    Ms step_;
    UtcOffsetLookup offsetAt_;
    Ms utcNow_ = 0;
    UtcOffsetClock clock_;
};

// ---------------------------------------------------------------------------
// Countdowns.

// What becomes of a countdown text over the passes of a toggling record that
// stays on: each pass reads it, subtracts 0.1 and writes the result back as
// number text; the pass whose result is 0 or less flips the phase.
//
// Closed form: when the text reads as the double nearest to t/10 for a whole t
// from 1 to below 10^13, the text after j passes (j < t) is that of (t-j)/10
// and the t-th pass flips. Proof: the read value is t/10 within half a unit in
// its last place (ulp); 0.1 is within half an ulp of its own, far smaller, and
// the subtraction rounds once more, so the result is within 1.5 ulp of
// (t-1)/10, below 3.4e-16 of its size. (t-1)/10 has at most 14 significant
// digits, so its neighbours among 15-digit numbers lie a unit of the 15th
// digit away, at least 1e-15 of its size, and rounding to 15 digits gives
// (t-1)/10 itself, whose number text is read back as the double nearest to it
// again. For t = 1 the read value is the double nearest to 0.1, and
// subtracting that same double gives exactly 0. Each text handed out is still
// checked against one real step from the one before it.
struct Chain {
    bool known = false;
    bool tenths = false;
    std::int64_t t = 0;
    // Stepped: how many passes have been run down from the text, the text
    // there, and what was found.
    std::int64_t stepped = 0;
    std::string text;
    std::int64_t flipAfter = -1;  // the pass (1-based) that flips; -1 none yet
    std::int64_t failAt = -1;     // the pass that cannot read the text; -1 none
    bool stuck = false;           // the text no longer changes: it never flips
};

enum class StepKind { Read, Flip, Fail };

// One pass's run-down of a countdown text, as the scheduler does it.
StepKind StepCountdown(std::string& text, char separator) {
    double countdown = 0.0;
    if (!ParseNumberTo(text, separator, countdown)) return StepKind::Fail;
    const double left = countdown - kCountdownStepSeconds;
    FormatNumberTo(text, left, separator);
    return left > 0.0 ? StepKind::Read : StepKind::Flip;
}

class Countdowns {
public:
    explicit Countdowns(char separator) : separator_(separator) {}

    // The pass (counted from 1 after the text was written) that flips, or that
    // cannot read the text, looking at most `limit` passes ahead; -1 for none.
    std::int64_t NextChange(const std::string& text, std::int64_t limit, bool& fails) {
        Chain& chain = Of(text);
        fails = false;
        if (chain.tenths) return chain.t <= limit ? chain.t : -1;
        RunDown(chain, limit);
        if (chain.failAt >= 0 && chain.failAt <= limit) {
            fails = true;
            return chain.failAt;
        }
        if (chain.flipAfter >= 0 && chain.flipAfter <= limit) return chain.flipAfter;
        return -1;
    }

    // The text after j passes (0 <= j, and before the flip or the failing pass).
    std::string After(const std::string& text, std::int64_t j) {
        if (j == 0) return text;
        Chain& chain = Of(text);
        if (chain.tenths && j < chain.t) {
            std::string result = Tenths(chain.t - j);
            std::string check = j == 1 ? text : Tenths(chain.t - j + 1);
            if (StepCountdown(check, separator_) == StepKind::Read && check == result) {
                return result;
            }
            chain.tenths = false;  // never seen; run it down pass by pass instead
        }
        std::string result = text;
        for (std::int64_t i = 0; i < j; ++i) {
            if (StepCountdown(result, separator_) != StepKind::Read) break;
        }
        return result;
    }

private:
    std::string Tenths(std::int64_t t) const {
        return FormatNumber(static_cast<double>(t) / 10.0, separator_);
    }

    Chain& Of(const std::string& text) {
        Chain& chain = chains_[text];
        if (!chain.known) {
            chain.known = true;
            chain.text = text;
            double value = 0.0;
            if (ParseNumberTo(text, separator_, value) && value > 0.0 &&
                value < static_cast<double>(kMaxClosedTenths) / 10.0) {
                const std::int64_t t = std::llround(value * 10.0);
                if (t >= 1 && t < kMaxClosedTenths && static_cast<double>(t) / 10.0 == value) {
                    chain.tenths = true;
                    chain.t = t;
                }
            }
        }
        return chain;
    }

    void RunDown(Chain& chain, std::int64_t limit) {
        while (chain.flipAfter < 0 && chain.failAt < 0 && !chain.stuck && chain.stepped < limit) {
            const std::string before = chain.text;
            const StepKind kind = StepCountdown(chain.text, separator_);
            ++chain.stepped;
            if (kind == StepKind::Fail) {
                chain.failAt = chain.stepped;
            } else if (kind == StepKind::Flip) {
                chain.flipAfter = chain.stepped;
            } else if (chain.text == before) {
                chain.stuck = true;
            }
        }
    }

    char separator_;
    std::unordered_map<std::string, Chain> chains_;
};

// ---------------------------------------------------------------------------
// The engine.

struct Record {
    RecordReading reading;
    double onTime = 0.0;  // TimeOfDay of reading.on
    double offTime = 0.0;
    bool toggling = false;
    bool anyDay = false;  // a day 1..7 marked
    // Run state beside the lines: the pass after which the countdown line is
    // what the passes would have written (passes after it only ran it down).
    std::int64_t countdownAt = -1;
    std::size_t stretch = kNone;  // its open stretch in its lane
    // While on in a linear piece: the pass at which it expires there (-1 for
    // none), once looked for; it holds until that pass.
    bool expiryKnown = false;
    std::int64_t expiry = -1;
    // Pulsing without its flips being visited, when no switching pass is
    // asked for: the flips follow from the passes each phase lasts. `first`
    // counts the passes after countdownAt to the next flip.
    bool cycling = false;
    std::int64_t first = 0;
    std::int64_t onPasses = 0;
    std::int64_t offPasses = 0;
};

// The last write of a relay bit: by which pass and record, and its value.
struct Write {
    std::int64_t pass = -1;
    std::size_t record = 0;
    bool on = false;
    bool After(std::int64_t p, std::size_t r) const {
        return pass > p || (pass == p && record > r);
    }
};

struct Due {
    std::int64_t pass;
    std::size_t record;
    bool operator>(const Due& other) const {
        return pass != other.pass ? pass > other.pass : record > other.record;
    }
};

class FixedClock final : public Clock {
public:
    DateTime Now() override { return now; }
    DateTime now = 0.0;
};

class Engine {
public:
    Engine(RecordList workList, std::int32_t portOut, Passes& passes, const Options& options)
        : passes_(passes), options_(options), countdowns_(options.separator) {
        result_.workList = std::move(workList);
        result_.portOut = portOut;
        initialPortOut_ = portOut;
    }

    Result Run() {
        if (passes_.count == 0) return std::move(result_);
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
            return std::move(result_);
        }
        OpenRunningStretches();
        for (const Piece& piece : passes_.pieces) {
            const bool ok = piece.linear ? RunLinear(piece) : RunStepping(piece);
            if (!ok) return std::move(result_);
        }
        for (std::size_t r = 0; r < records_.size(); ++r) Materialize(r, lastPass_, lastPass_);
        Finish(lastPass_);
        return std::move(result_);
    }

private:
    std::string* Lines(std::size_t r) { return result_.workList.data() + r * kRecordLines; }

    // False when a record cannot be read at all: the first pass then ends there.
    bool ReadRecords() {
        const std::size_t lineCount = result_.workList.size();
        for (std::size_t first = 0; first < lineCount; first += kRecordLines) {
            if (lineCount - first < kRecordLines) return false;
            const std::string* lines = result_.workList.data() + first;
            const std::optional<RecordReading> reading = ReadRecord(lines, options_.separator);
            if (!reading) return false;
            Record record;
            record.reading = *reading;
            record.onTime = TimeOfDay(reading->on);
            record.offTime = TimeOfDay(reading->off);
            const std::string& days = lines[kDaysLine];
            for (int w = 1; w <= kDaysInWeek; ++w) record.anyDay |= WorksOnDay(days, w);
            record.toggling = !IsZero(lines[kToggleOnLine]);
            records_.push_back(record);
        }
        return true;
    }

    void OpenRunningStretches() {
        if (!options_.events) return;
        const Ms first = passes_.At(0);
        for (std::size_t r = 0; r * kRecordLines + kRecordLines <= result_.workList.size(); ++r) {
            const std::string* lines = Lines(r);
            if (!IsOne(lines[kStateLine])) continue;
            const std::int32_t relay = RelayNumber(lines[kRelayLine]);
            if (relay < 1 || relay > kRelays) continue;
            auto& lane = result_.lanes[static_cast<std::size_t>(relay - 1)];
            if (r < records_.size()) records_[r].stretch = lane.size();
            lane.push_back({first, first, r, false, true});
        }
    }

    // Closes the stretches still open at pass `last`; the output byte from the
    // last write of each bit when flips were not visited.
    void Finish(std::int64_t last) {
        if (!options_.switches) {
            std::int32_t out = initialPortOut_;
            for (int relay = 0; relay < kRelays; ++relay) {
                const Write& write = writes_[static_cast<std::size_t>(relay)];
                if (write.pass < 0) continue;
                const std::int32_t bit = std::int32_t{1} << relay;
                out = write.on ? (out | bit) : (out & ~bit);
            }
            result_.portOut = out;
        }
        if (!options_.events) return;
        const Ms end = passes_.At(last);
        for (auto& lane : result_.lanes) {
            for (Stretch& stretch : lane) {
                if (stretch.open) stretch.end = end;
            }
        }
    }

    void NoteWrite(std::size_t r, std::int64_t k, bool on) {
        Write& write = writes_[static_cast<std::size_t>(records_[r].reading.relay - 1)];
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
        const std::int64_t flip = record.countdownAt + record.first;
        if (k < flip) {
            lines[kCountdownLine] =
                countdowns_.After(lines[kCountdownLine], k - record.countdownAt);
            record.first -= k - record.countdownAt;
            return;
        }
        // The first flip turns the relay on unless the ON phase was running.
        const bool onFirst = !IsOne(lines[kPhaseLine]);
        const std::int64_t length1 = onFirst ? record.onPasses : record.offPasses;
        const std::int64_t length2 = onFirst ? record.offPasses : record.onPasses;
        const std::int64_t into = (k - flip) % (length1 + length2);
        const bool inFirst = into < length1;
        const std::int64_t since = inFirst ? into : into - length1;  // passes since the last flip
        const bool on = inFirst ? onFirst : !onFirst;
        const std::int64_t lastFlip = k - since;
        SetFlag(lines[kPhaseLine], on ? '1' : '0');
        lines[kCountdownLine] =
            countdowns_.After(lines[on ? kToggleOnLine : kToggleOffLine], since);
        record.first = (on ? record.onPasses : record.offPasses) - since;
        if (lastFlip <= counted) {
            NoteWrite(r, lastFlip, on);
        } else if (lastFlip > flip &&
                   lastFlip - (on ? record.offPasses : record.onPasses) <= counted) {
            NoteWrite(r, lastFlip - (on ? record.offPasses : record.onPasses), !on);
        }
        if (flip <= counted && options_.events && record.stretch != kNone) {
            result_.lanes[static_cast<std::size_t>(record.reading.relay - 1)][record.stretch]
                .pulsing = true;
        }
    }

    // Whether record r, on and toggling, can pulse without its flips being
    // visited: each of its countdown texts runs down to a flip.
    bool CanCycle(std::size_t r) {
        Record& record = records_[r];
        const std::string* lines = Lines(r);
        bool fails = false;
        const std::int64_t reach = lastPass_ + 1;
        record.first =
            countdowns_.NextChange(lines[kCountdownLine], reach - record.countdownAt, fails);
        if (record.first < 1 || fails) return false;
        record.onPasses = countdowns_.NextChange(lines[kToggleOnLine], reach, fails);
        if (record.onPasses < 1 || fails) return false;
        record.offPasses = countdowns_.NextChange(lines[kToggleOffLine], reach, fails);
        return record.offPasses >= 1 && !fails;
    }

    // Record r in pass k, which reads `now`, stepped as the scheduler steps it.
    RecordStep Step(std::size_t r, std::int64_t k, DateTime now, std::int32_t& out) {
        Materialize(r, k - 1, k - 1);
        Record& record = records_[r];
        record.cycling = false;
        std::string* lines = Lines(r);
        const bool worksToday =
            record.reading.weekdayMode && WorksOnDay(lines[kDaysLine], DayOfWeek(now));
        record.countdownAt = k;
        const RecordStep step =
            StepRecord(lines, record.reading, now, worksToday, out, options_.separator);
        if (step == RecordStep::Unreadable) {
            record.countdownAt = k - 1;
        } else if (step == RecordStep::SwitchedOn || step == RecordStep::Expired) {
            record.expiryKnown = false;
        }
        return step;
    }

    // What a pass that switched leaves in the record events and lanes.
    void Note(std::size_t r, RecordStep step, Ms at) {
        if (!options_.events) return;
        Record& record = records_[r];
        auto& lane = result_.lanes[static_cast<std::size_t>(record.reading.relay - 1)];
        if (step == RecordStep::SwitchedOn) {
            result_.events.push_back({at, r, record.reading.relay, RecordEvent::Kind::On});
            record.stretch = lane.size();
            lane.push_back({at, at, r, false, true});
        } else if (step == RecordStep::Expired) {
            result_.events.push_back({at, r, record.reading.relay, RecordEvent::Kind::Off});
            if (record.stretch != kNone) {
                lane[record.stretch].end = at;
                lane[record.stretch].open = false;
                record.stretch = kNone;
            }
        } else if (step == RecordStep::Flipped && record.stretch != kNone) {
            lane[record.stretch].pulsing = true;
        }
    }

    // A pass that returned -1 at record r: the records before it have been
    // through pass k, the others through pass k - 1.
    void Stop(std::int64_t k, std::size_t r) {
        for (std::size_t i = 0; i < records_.size(); ++i) Materialize(i, i < r ? k : k - 1, k - 1);
        result_.invalidAt = passes_.At(k);
        Finish(k);
    }

    struct Done {
        std::size_t record;
        RecordStep step;
    };

    // Pass k over the records in `due` order; false when it returned -1.
    template <typename NextRecord>
    bool Pass(std::int64_t k, DateTime now, Ms at, NextRecord&& next) {
        std::int32_t out = result_.portOut;
        done_.clear();
        bool switched = false;
        for (std::size_t r = next(); r != kNone; r = next()) {
            const RecordStep step = Step(r, k, now, out);
            if (step == RecordStep::Unreadable) {
                Stop(k, r);
                return false;
            }
            if (Switches(step)) {
                switched = true;
                done_.push_back({r, step});
            }
        }
        if (!switched) return true;
        result_.portOut = out;
        for (const Done& d : done_)
            NoteWrite(d.record, k, (out & records_[d.record].reading.bit) != 0);
        if (options_.switches) {
            result_.switches.push_back({at, static_cast<std::uint8_t>(out & 0xFF)});
        }
        for (const Done& d : done_) Note(d.record, d.step, at);
        return true;
    }

    bool RunStepping(const Piece& piece) {
        for (std::int64_t k = piece.first; k <= piece.last; ++k) {
            std::size_t r = 0;
            const bool ok = Pass(k, passes_.Value(k), passes_.At(k),
                                 [&] { return r < records_.size() ? r++ : kNone; });
            if (!ok) return false;
        }
        return true;
    }

    // --- Linear pieces: the next pass at which a record can do anything but
    // run its countdown down.

    DateTime ValueIn(const Piece& piece, std::int64_t k) const {
        return ClockValue(piece.base + k * piece.slope);
    }

    // The first pass in lo..hi whose clock value meets `test` (false for the
    // passes before it, true from it on), or hi + 1.
    template <typename Test>
    std::int64_t FirstWhere(const Piece& piece, std::int64_t lo, std::int64_t hi, Test test) const {
        std::int64_t a = lo;
        std::int64_t b = hi + 1;
        while (a < b) {
            const std::int64_t mid = a + (b - a) / 2;
            if (test(ValueIn(piece, mid))) {
                b = mid;
            } else {
                a = mid + 1;
            }
        }
        return a;
    }

    // The first pass in k0..hi of a marked day whose time of day is at or
    // after `time` (and, with `until`, not after that), or -1.
    std::int64_t NextOnMarkedDay(const Piece& piece, const std::string& days, std::int64_t k0,
                                 std::int64_t hi, double time, const double* until) const {
        std::int64_t k = k0;
        while (k <= hi) {
            const DateTime value = ValueIn(piece, k);
            const double nextDay = std::floor(value) + 1.0;
            const std::int64_t dayLast =
                FirstWhere(piece, k, hi, [&](DateTime v) { return v >= nextDay; }) - 1;
            if (WorksOnDay(days, DayOfWeek(value))) {
                const std::int64_t at =
                    FirstWhere(piece, k, dayLast, [&](DateTime v) { return TimeOfDay(v) >= time; });
                if (at <= dayLast &&
                    (until == nullptr || TimeOfDay(ValueIn(piece, at)) <= *until)) {
                    return at;
                }
            }
            k = dayLast + 1;
        }
        return -1;
    }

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
        if (record.toggling && !options_.switches && !record.cycling) record.cycling = CanCycle(r);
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
        std::priority_queue<Due, std::vector<Due>, std::greater<>> queue;
        for (Record& record : records_) record.expiryKnown = false;
        for (std::size_t r = 0; r < records_.size(); ++r) {
            const std::int64_t due = NextDue(piece, r, piece.first);
            if (due >= 0) queue.push({due, r});
        }
        std::vector<std::size_t> stepped;
        while (!queue.empty()) {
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
    std::vector<Record> records_;
    std::vector<Done> done_;
    std::array<Write, kRelays> writes_{};
    std::int32_t initialPortOut_ = 0;
    std::int64_t lastPass_ = 0;
};

// ---------------------------------------------------------------------------
// Pass by pass.

Result EveryPass(RecordList workList, std::int32_t portOut, Passes& passes,
                 const Options& options) {
    Result result;
    result.workList = std::move(workList);
    result.portOut = portOut;
    if (passes.count == 0) return result;
    RecordList& list = result.workList;
    const std::size_t recordCount = list.size() / kRecordLines;
    std::vector<std::size_t> open(recordCount, kNone);
    std::vector<bool> wasOn(recordCount);
    std::vector<std::string> phases(recordCount);
    const auto relayOf = [&](std::size_t r) { return RelayNumber(list[r * kRecordLines]); };
    if (options.events) {
        const Ms first = passes.At(0);
        for (std::size_t r = 0; r < recordCount; ++r) {
            const std::int32_t relay = relayOf(r);
            if (!IsOne(list[r * kRecordLines + kStateLine]) || relay < 1 || relay > kRelays) {
                continue;
            }
            auto& lane = result.lanes[static_cast<std::size_t>(relay - 1)];
            open[r] = lane.size();
            lane.push_back({first, first, r, false, true});
        }
    }
    FixedClock clock;
    std::int64_t k = 0;
    for (; k < passes.count; ++k) {
        clock.now = passes.Value(k);
        if (options.events) {
            for (std::size_t r = 0; r < recordCount; ++r) {
                wasOn[r] = IsOne(list[r * kRecordLines + kStateLine]);
                phases[r] = list[r * kRecordLines + kPhaseLine];
            }
        }
        const int passResult =
            ExecutePortCommandList(list, result.portOut, clock, options.separator);
        if (passResult == kPassInvalid) {
            result.invalidAt = passes.At(k);
            break;
        }
        if (passResult != kPassSwitched) continue;
        const Ms at = passes.At(k);
        if (options.switches) {
            result.switches.push_back({at, static_cast<std::uint8_t>(result.portOut & 0xFF)});
        }
        if (!options.events) continue;
        for (std::size_t r = 0; r < recordCount; ++r) {
            const bool isOn = IsOne(list[r * kRecordLines + kStateLine]);
            const std::int32_t relay = relayOf(r);
            auto& lane = result.lanes[static_cast<std::size_t>(relay - 1)];
            if (!wasOn[r] && isOn) {
                result.events.push_back({at, r, relay, RecordEvent::Kind::On});
                open[r] = lane.size();
                lane.push_back({at, at, r, false, true});
            } else if (wasOn[r] && !isOn) {
                result.events.push_back({at, r, relay, RecordEvent::Kind::Off});
                if (open[r] != kNone) {
                    lane[open[r]].end = at;
                    lane[open[r]].open = false;
                    open[r] = kNone;
                }
            } else if (isOn && phases[r] != list[r * kRecordLines + kPhaseLine] &&
                       open[r] != kNone) {
                lane[open[r]].pulsing = true;
            }
        }
    }
    if (options.events) {
        const Ms end = passes.At(std::min(k, passes.count - 1));
        for (auto& lane : result.lanes) {
            for (Stretch& stretch : lane) {
                if (stretch.open) stretch.end = end;
            }
        }
    }
    return result;
}

}  // namespace

DateTime ClockValue(Ms ms) {
    return DateTimeOfMilliseconds(ms);
}

Ms MomentOfValue(DateTime value) {
    return MillisecondsOfDateTime(value);
}

Result Run(RecordList workList, std::int32_t portOut, const Span& span, const Options& options) {
    LocalPasses passes(span);
    return Engine(std::move(workList), portOut, passes, options).Run();
}

Result RunEveryPass(RecordList workList, std::int32_t portOut, const Span& span,
                    const Options& options) {
    LocalPasses passes(span);
    return EveryPass(std::move(workList), portOut, passes, options);
}

Result RunInZone(RecordList workList, std::int32_t portOut, const ZoneSpan& span,
                 const UtcOffsetLookup& offsetAt, const Options& options) {
    ZonePasses passes(span, offsetAt);
    return Engine(std::move(workList), portOut, passes, options).Run();
}

Result RunInZoneEveryPass(RecordList workList, std::int32_t portOut, const ZoneSpan& span,
                          const UtcOffsetLookup& offsetAt, const Options& options) {
    ZonePasses passes(span, offsetAt);
    return EveryPass(std::move(workList), portOut, passes, options);
}

}  // namespace tav::preview
