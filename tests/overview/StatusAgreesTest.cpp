// The record statuses against the preview engine, over generated records: a
// record shown "never runs" is never switched on and stops nothing; one
// shown "waiting (ON t)" is first switched on at t; one shown on or toggling
// is on after the first pass and expires at the moment shown; one shown as
// stopping the system is where the passes stop, at the moment shown; and
// every record the passes stop on is shown as stopping.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include "overview/status/Status.h"
#include "preview/Preview.h"
#include "schedule/NumberText.h"
#include "tests/support/Records.h"

namespace tav::overview {
namespace {

using preview::Ms;

constexpr Ms kDay = 86'400'000;
constexpr Ms kPass = 100;
// The engine looks this far ahead for every record, and further for one
// shown stopping later.
constexpr Ms kReach = 9 * kDay;

// Monday 22 December 2003, 00:00.
const Ms kMonday = preview::MomentOfValue(*EncodeDateTime({2003, 12, 22, 0, 0, 0, 0}));
// Weekday records carry 1 January 2002.
const double kWeekdayDate = *EncodeDateTime({2002, 1, 1, 0, 0, 0, 0});

std::string Text(double value) {
    return FormatNumber(value, '.');
}

// Records as a hand-made or damaged project may hold them, weighted towards
// the lines a pass reads only now and then: toggle and countdown texts that
// cannot be read, windows of no or almost no length, records already on.
class Generator {
public:
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    struct Generated {
        RecordList lines;
        Ms now = 0;
        double on = 0.0;
        double off = 0.0;
        bool weekday = false;
    };

    Generated Next() {
        Generated g;
        // Now: some moment of the week, not on a whole second, so that passes
        // fall anywhere in the second.
        g.now = kMonday + Uniform(0, 7 * kDay);
        g.weekday = Chance(40);
        const Ms onAt = g.weekday ? Uniform(0, kDay - 1) : g.now + Uniform(-2 * kDay, 3 * kDay);
        Ms length = Uniform(0, 6 * 3'600'000);
        switch (Uniform(0, 9)) {
            case 0:
                length = 0;  // ON equal to OFF
                break;
            case 1:
                length = Uniform(1, 2 * kPass);  // about one pass
                break;
            case 2:
                length = -Uniform(1, 3'600'000);  // OFF before ON
                break;
            default:
                break;
        }
        // Whole seconds, as the editor writes them, or any millisecond.
        const auto moment = [this](Ms t) { return Chance(70) ? t - t % 1000 : t; };
        const Ms onMs = moment(onAt);
        const Ms offMs = length == 0 ? onMs : moment(onAt + length);
        g.on = g.weekday ? kWeekdayDate + preview::ClockValue(onMs) : preview::ClockValue(onMs);
        g.off = g.weekday ? kWeekdayDate + preview::ClockValue(((offMs % kDay) + kDay) % kDay)
                          : preview::ClockValue(offMs);
        test::RecordFields record;
        record.on = Text(g.on);
        record.off = Text(g.off);
        if (g.weekday) {
            for (char& c : record.days) c = Chance(45) ? '1' : '0';
            if (record.days == test::kNoDays) record.days = Chance(50) ? "00000001" : "0010000";
        }
        record.toggleOn = Chance(45) ? "0" : Toggle();
        record.toggleOff = record.toggleOn == "0" ? "0" : Toggle();
        record.countdown = record.toggleOn;
        if (Chance(10)) record.countdown = "abc";
        if (Chance(20)) {
            // A running copy: on, in either phase, part of the way down.
            record.state = "1";
            record.phase = Chance(50) ? "1" : "0";
            record.countdown = Chance(15) ? "?" : Text(static_cast<double>(Uniform(1, 30)) / 10.0);
        }
        record.relay = std::to_string(Uniform(1, 8));
        if (Chance(3)) record.relay = Chance(50) ? "9" : "x";
        g.lines = test::Lines(record);
        if (Chance(2)) g.lines[kOnLine] = "soon";
        return g;
    }

private:
    Ms Uniform(Ms lo, Ms hi) { return std::uniform_int_distribution<Ms>(lo, hi)(random_); }
    bool Chance(int percent) { return Uniform(0, 99) < percent; }
    std::string Toggle() {
        if (Chance(15)) return "x";
        if (Chance(10)) return "0";
        return Text(static_cast<double>(Uniform(1, 50)) / 10.0);
    }

    std::mt19937 random_;
};

struct Seen {
    std::optional<Ms> firstOn;
    std::optional<Ms> firstOff;
    std::optional<Ms> stop;
};

Seen RunEngine(const RecordList& lines, Ms from, Ms to) {
    preview::Options options;
    options.collectSwitches = false;
    const preview::Result result = preview::Run(lines, 0, {from, to, kPass}, options);
    Seen seen;
    for (const preview::RecordEvent& e : result.events) {
        auto& first = e.kind == preview::RecordEvent::Kind::On ? seen.firstOn : seen.firstOff;
        if (!first) first = e.at;
    }
    seen.stop = result.invalidAt;
    return seen;
}

// The moment of a pass as a status shows it: to the second.
std::string Shown(Ms at) {
    return DateTimeText(preview::ClockValue(at));
}

std::string After(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0 ? text.substr(head.size(), 19) : std::string();
}

TEST(StatusAgrees, WithTheEngineOverGeneratedRecords) {
    Generator generator(20261221);
    int shown[6] = {};
    for (int i = 0; i < 2'400; ++i) {
        const Generator::Generated g = generator.Next();
        const DateTime now = preview::ClockValue(g.now);
        const RecordStatus status = ClassifyRecord(g.lines, 0, now, '.');
        const std::string text = StatusText(status);
        Ms to = g.now + kReach;
        const std::string stopText = After(text, "stops the system at ");
        if (status.next && text.rfind("stops", 0) == 0) {
            to = std::max(to, preview::MomentOfValue(*status.next) + kPass);
        }
        const Seen seen = RunEngine(g.lines, g.now, to);
        std::string trace = text + " |";
        for (const std::string& line : g.lines) trace += " " + line;
        trace += " | now " + Shown(g.now);
        SCOPED_TRACE(trace);

        if (text.rfind("never runs", 0) == 0) {
            ++shown[0];
            EXPECT_FALSE(seen.stop);
            // Also a window shorter than a pass: the passes that would meet
            // it are the verdict.
            EXPECT_FALSE(seen.firstOn);
        } else if (text.rfind("waiting", 0) == 0) {
            ++shown[1];
            ASSERT_TRUE(seen.firstOn);
            EXPECT_EQ(text, "waiting (ON " + Shown(*seen.firstOn) + ")");
            EXPECT_GT(*seen.firstOn, g.now);
            EXPECT_FALSE(seen.stop && *seen.stop <= *seen.firstOn);
        } else if (text.rfind("on", 0) == 0 || text.rfind("toggling", 0) == 0) {
            ++shown[2];
            const bool wasOn = g.lines[kStateLine] == "1";
            if (!wasOn) {
                EXPECT_EQ(seen.firstOn, std::optional<Ms>(g.now));
            }
            if (!status.next) {
                // On for good: a weekday record with no day marked.
                EXPECT_FALSE(seen.firstOff);
                EXPECT_EQ(text.find('('), std::string::npos);
                continue;
            }
            ASSERT_TRUE(seen.firstOff) << "it expires within the reach";
            EXPECT_NE(*seen.firstOff, g.now);
            EXPECT_EQ(After(text, text.rfind("on", 0) == 0 ? "on (OFF " : "toggling (OFF "),
                      Shown(*seen.firstOff));
            EXPECT_FALSE(seen.stop && *seen.stop < *seen.firstOff);
            EXPECT_EQ(text.rfind("toggling", 0) == 0, g.lines[kToggleOnLine] != "0");
        } else if (text == "expired") {
            ++shown[3];
            EXPECT_FALSE(seen.stop);
            EXPECT_FALSE(seen.firstOn);
        } else if (text.rfind("stops the system at ", 0) == 0) {
            ++shown[4];
            ASSERT_TRUE(seen.stop);
            if (text.rfind("stops the system at its first pass", 0) == 0) {
                EXPECT_EQ(*seen.stop, g.now);
            } else {
                EXPECT_EQ(stopText, Shown(*seen.stop));
                EXPECT_EQ(status.next, std::optional<DateTime>(preview::ClockValue(*seen.stop)));
            }
        } else {
            ++shown[5];
            ADD_FAILURE() << "a status of no known form";
        }
        // Whatever is shown, a stop of the passes is shown.
        if (seen.stop) {
            EXPECT_EQ(text.rfind("stops the system at ", 0), 0u);
        }
    }
    // The generator reaches every status.
    for (int k = 0; k < 5; ++k) EXPECT_GT(shown[k], 20) << k;
}

// Windows of a few passes' length or less, at any millisecond, against the
// passes run one by one: a record is shown "never runs" exactly when no pass
// switches it on, and "waiting" with the moment of the pass that does.
TEST(StatusAgrees, WithEveryPassOverShortWindows) {
    std::mt19937 random(20270101);
    const auto uniform = [&random](Ms lo, Ms hi) {
        return std::uniform_int_distribution<Ms>(lo, hi)(random);
    };
    constexpr Ms kLead = 60'000;  // now lies up to a minute before ON
    int never = 0;
    int waiting = 0;
    for (int i = 0; i < 1'500; ++i) {
        const bool weekday = uniform(0, 2) == 0;
        const Ms now = kMonday + uniform(0, 5 * kDay);
        const Ms onMs = now + uniform(1, kLead);
        const Ms offMs = onMs + uniform(0, 3 * kPass);
        const auto line = [weekday](Ms t) {
            return Text(weekday ? kWeekdayDate + preview::ClockValue(t % kDay)
                                : preview::ClockValue(t));
        };
        // Written with 15 digits, as the editor writes them.
        const RecordList lines = test::Record("4", line(onMs), line(offMs), "0", "0",
                                              weekday ? "1111111" : test::kNoDays);
        const RecordStatus status = ClassifyRecord(lines, 0, preview::ClockValue(now), '.');
        preview::Options options;
        options.collectSwitches = false;
        const preview::Result every =
            preview::RunEveryPass(lines, 0, {now, offMs + 2 * kPass, kPass}, options);
        std::optional<Ms> firstOn;
        for (const preview::RecordEvent& e : every.events) {
            if (e.kind == preview::RecordEvent::Kind::On) {
                firstOn = e.at;
                break;
            }
        }
        SCOPED_TRACE(StatusText(status) + " | " + lines[kOnLine] + " " + lines[kOffLine] +
                     " | now " + std::to_string(now % 1000) + " ms past the second");
        if (firstOn) {
            ++waiting;
            ASSERT_EQ(status.kind, StatusKind::Waiting);
            ASSERT_TRUE(status.next);
            EXPECT_EQ(preview::MomentOfValue(*status.next), *firstOn);
        } else {
            ++never;
            EXPECT_EQ(status.kind, StatusKind::NeverRuns);
        }
    }
    // Both verdicts are met, the "runs" ones far more often.
    EXPECT_GT(never, 20);
    EXPECT_GT(waiting, 500);
}

}  // namespace
}  // namespace tav::overview
