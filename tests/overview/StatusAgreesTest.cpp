// The record statuses against the preview engine: the next ON of a waiting
// record, and the expiry of one that is on, are the first moments at which
// the passes switch it; a record that never runs never switches.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "overview/status/Status.h"
#include "preview/Preview.h"
#include "schedule/NumberText.h"

namespace tav::overview {
namespace {

constexpr preview::Ms kDay = 86'400'000;
constexpr preview::Ms kStep = 100;

DateTime At(int year, int month, int day, int hour, int minute = 0) {
    return *EncodeDateTime({year, month, day, hour, minute, 0, 0});
}

preview::Ms ToMs(DateTime value) {
    const double day = std::floor(value);
    return static_cast<preview::Ms>(day) * kDay + std::llround((value - day) * 86'400'000.0);
}

RecordList Record(DateTime on, DateTime off, const std::string& days,
                  const std::string& toggleOn = "0", const std::string& toggleOff = "0") {
    return {
        "5",     FormatNumber(on, '.'), FormatNumber(off, '.'), toggleOn, toggleOff, days, "0", "0",
        toggleOn};
}

struct Case {
    const char* name;
    RecordList record;
};

const std::string kWorkdays = "0111110";
const std::string kWeekend = "1000001";

const Case kCases[] = {
    {"Dated", Record(At(2003, 12, 24, 18), At(2003, 12, 26, 8, 30), "0000000")},
    {"DatedToggling",
     Record(At(2003, 12, 24, 18), At(2003, 12, 26, 8, 30), "0000000", "1.5", "0.5")},
    {"DatedShort", Record(At(2003, 12, 28, 0, 10), At(2003, 12, 28, 0, 11), "0000000")},
    {"Workdays", Record(At(2002, 1, 1, 8), At(2002, 1, 1, 17, 30), kWorkdays)},
    {"WorkdaysToggling", Record(At(2002, 1, 1, 8), At(2002, 1, 1, 17, 30), kWorkdays, "30", "90")},
    {"Weekend", Record(At(2002, 1, 1, 9), At(2002, 1, 1, 12), kWeekend)},
    {"Midnight", Record(At(2002, 1, 1, 0), At(2002, 1, 1, 0, 5), "0010100")},
    {"Overnight", Record(At(2002, 1, 1, 22), At(2002, 1, 1, 6), kWorkdays)},
    {"OffBeforeOn", Record(At(2003, 12, 26, 8), At(2003, 12, 25, 8), "0000000")},
    {"NoDay", Record(At(2002, 1, 1, 8), At(2002, 1, 1, 9), "00000001")},
};

// Moments of the week from Monday 22 December 2003 on.
const DateTime kNows[] = {
    At(2003, 12, 22, 0),      At(2003, 12, 23, 7, 59), At(2003, 12, 24, 12),
    At(2003, 12, 24, 17, 30), At(2003, 12, 26, 9),     At(2003, 12, 27, 23, 59),
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class StatusAgrees : public testing::TestWithParam<Case> {};

TEST_P(StatusAgrees, WithTheFirstSwitchOfThePasses) {
    const Case& c = GetParam();
    for (const DateTime now : kNows) {
        SCOPED_TRACE(DateTimeText(now));
        const RecordStatus status = ClassifyRecord(c.record, 0, now, '.');
        const preview::Ms from = ToMs(now);
        const preview::Span span{from, from + 8 * kDay, kStep};
        preview::Options options;
        options.switches = false;
        const preview::Result result = preview::Run(c.record, 0, span, options);
        ASSERT_FALSE(result.invalidAt);

        std::optional<preview::Ms> firstOn;
        std::optional<preview::Ms> firstOff;
        for (const preview::RecordEvent& e : result.events) {
            auto& first = e.kind == preview::RecordEvent::Kind::On ? firstOn : firstOff;
            if (!first) first = e.at;
        }
        switch (status.kind) {
            case StatusKind::Waiting:
                ASSERT_TRUE(status.next.has_value());
                ASSERT_TRUE(firstOn.has_value()) << StatusText(status);
                // The first pass at or after the moment; the number text lies
                // within microseconds of it.
                EXPECT_LE(std::llabs(*firstOn - ToMs(*status.next)), kStep) << StatusText(status);
                break;
            case StatusKind::On:
            case StatusKind::Toggling:
                ASSERT_TRUE(firstOn.has_value());
                EXPECT_EQ(*firstOn, from);  // a fresh copy switches on at the first pass
                ASSERT_TRUE(status.next.has_value());
                ASSERT_TRUE(firstOff.has_value());
                EXPECT_LE(std::llabs(*firstOff - ToMs(*status.next)), kStep) << StatusText(status);
                {
                    // A stretch pulses once its first toggle phase has run out.
                    const preview::Stretch& s = result.lanes[4].front();
                    if (status.kind == StatusKind::On) {
                        EXPECT_FALSE(s.pulsing);
                    }
                    if (s.end - s.begin > 60'000) {
                        EXPECT_EQ(s.pulsing, status.kind == StatusKind::Toggling);
                    }
                }
                break;
            case StatusKind::Expired:
            case StatusKind::NeverRuns:
                EXPECT_FALSE(firstOn.has_value()) << StatusText(status);
                break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Records, StatusAgrees, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace tav::overview
