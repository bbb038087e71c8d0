/*
 * Drives a TPortIO against a scripted driver and checks what the component reports and what it
 * sends. Each port is built over a ScriptedBackend and a sleeper that write to one shared
 * DriverScript, so driver loads, calls, direct writes and pauses land in a single ordered log.
 * Tests set the script's table, load result or token handling before OpenDriver, act on the port,
 * then compare its getters, the event log or the raw request bytes. Table-driven suites cover LPT
 * selection and the register shadow; fixtures cover opening, closing, destruction and the record's
 * contents.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "port/PortIO.h"
#include "tests/port/ScriptedBackend.h"

namespace tav::test {
namespace {

using Table = std::optional<std::array<std::uint16_t, 3>>;

class PortIOTest : public ::testing::Test {
protected:
    // The table is set after port has been built, which works because the back end reads it
    // through the shared script only when a mapping is requested or resolved.
    explicit PortIOTest(Table table = std::array<std::uint16_t, 3>{0x378, 0x278, 0x3BC}) {
        script->table = table;
    }
    // Must stay declared before port: port's initializer uses it, and the sleeper holds a raw
    // pointer to the script, which port still calls while it is being destroyed.
    std::shared_ptr<DriverScript> script = std::make_shared<DriverScript>();
    std::unique_ptr<TPortIO> port =
        std::make_unique<TPortIO>(std::make_unique<ScriptedBackend>(script), script->Sleeper());

    std::size_t CallsOf(std::uint32_t function) const {
        std::size_t count = 0;
        // The comparison yields 0 or 1, so the sum is the number of matching calls.
        for (const auto& call : script->calls) count += call.function == function;
        return count;
    }
};

// ---- LPT discovery and selection, one row per driver table ----

struct Selection {
    // Argument given to SetLPTNumber; 0 and values above the count are valid rows that expect the
    // selection to stay put.
    std::uint8_t n;
    std::uint8_t number;  // LPTNumber afterwards
    std::uint16_t base;   // LPTBase afterwards
};

struct TableCase {
    const char* name;
    // An empty optional makes the scripted driver answer the map call with a zero pointer, which
    // differs from a table of three zero words.
    Table table;
    // Count and base are those expected right after opening, before any selection is made.
    std::uint8_t count;
    std::uint16_t base;
    // Applied in order to one port, so an ignored selection expects the number and base left by
    // the row before it.
    std::vector<Selection> selections;
    // Makes gtest print the case name in failure messages instead of the raw bytes of the struct.
    friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }
};

class TableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableTest, OpenCountsPortsAndSelectionFollowsTheTable) {
    const TableCase& c = GetParam();
    auto script = std::make_shared<DriverScript>();
    script->table = c.table;
    TPortIO port(std::make_unique<ScriptedBackend>(script), script->Sleeper());

    ASSERT_TRUE(port.OpenDriver());
    EXPECT_TRUE(port.ActiveHW());
    EXPECT_EQ(port.LPTCount(), c.count);
    EXPECT_EQ(port.LPTBase(), c.base);
    // Holds for every table, even AllZero, where the count is 0.
    EXPECT_EQ(port.LPTNumber(), 1);
    for (const Selection& s : c.selections) {
        port.SetLPTNumber(s.n);
        // int{} makes the stream print a number; a std::uint8_t would come out as a character.
        EXPECT_EQ(port.LPTNumber(), s.number) << "after SetLPTNumber(" << int{s.n} << ")";
        EXPECT_EQ(port.LPTBase(), s.base) << "after SetLPTNumber(" << int{s.n} << ")";
    }
}

// The count is the number of nonzero words, yet selection indexes the table by position. In
// GapInTheMiddle the words 0x378, 0, 0x278 give a count of 2; selecting 2 yields the second word,
// 0, and 3 exceeds the count, so LPT 2 with base 0 stays. NoTable falls back to one port at 888,
// which is 0x378. The names become test name suffixes, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Tables, TableTest,
    ::testing::Values(TableCase{"ThreePorts",
                                std::array<std::uint16_t, 3>{0x378, 0x278, 0x3BC},
                                3,
                                0x378,
                                {{3, 3, 0x3BC}, {2, 2, 0x278}, {1, 1, 0x378}, {4, 1, 0x378}}},
                      TableCase{"GapInTheMiddle",
                                std::array<std::uint16_t, 3>{0x378, 0, 0x278},
                                2,
                                0x378,
                                {{2, 2, 0}, {3, 2, 0}, {1, 1, 0x378}}},
                      TableCase{"OnlyTheLastWord",
                                std::array<std::uint16_t, 3>{0, 0, 0x278},
                                1,
                                0,
                                {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
                      TableCase{"AllZero",
                                std::array<std::uint16_t, 3>{0, 0, 0},
                                0,
                                0,
                                {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}}},
                      TableCase{
                          "NoTable", std::nullopt, 1, 888, {{1, 1, 888}, {2, 1, 888}, {0, 1, 888}}},
                      TableCase{"ZeroIsIgnored",
                                std::array<std::uint16_t, 3>{0x3BC, 0x378, 0},
                                2,
                                0x3BC,
                                {{2, 2, 0x378}, {0, 2, 0x378}, {255, 2, 0x378}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- opening and the closed state ----

class FreshPortTest : public PortIOTest {};

TEST_F(FreshPortTest, StartsClosedWithNothingSent) {
    EXPECT_FALSE(port->ActiveHW());
    EXPECT_TRUE(port->HardAccess());
    EXPECT_EQ(port->LPTCount(), 0);
    EXPECT_EQ(port->LPTNumber(), 0);
    EXPECT_EQ(port->LPTBase(), 0);
    EXPECT_TRUE(script->calls.empty());
}

// The last number asked for is 3, but opening still starts at LPT 1, so an early request is not
// remembered.
TEST_F(FreshPortTest, SelectionBeforeOpenChangesNothing) {
    for (std::uint8_t n : {0, 1, 2, 3}) port->SetLPTNumber(n);
    EXPECT_EQ(port->LPTNumber(), 0);
    EXPECT_EQ(port->LPTBase(), 0);
    ASSERT_TRUE(port->OpenDriver());
    EXPECT_EQ(port->LPTNumber(), 1);
    EXPECT_EQ(port->LPTBase(), 0x378);
}

TEST_F(FreshPortTest, WriteWhileClosedSendsNothingAndKeepsTheShadow) {
    port->WritePort(0x378, 0xAA);
    EXPECT_TRUE(script->calls.empty());
    EXPECT_EQ(port->LPTShadow(0), 0);

    ASSERT_TRUE(port->OpenDriver());
    port->WritePort(0x378, 0x55);
    port->CloseDriver();
    // Taken after CloseDriver, which logs a call and pauses of its own. Both sizes are compared
    // because a direct write would show up only in events.
    const std::size_t sent = script->calls.size();
    const std::size_t events = script->events.size();
    port->WritePort(0x378, 0xAA);
    EXPECT_EQ(script->calls.size(), sent);
    EXPECT_EQ(script->events.size(), events);
    EXPECT_EQ(port->LPTShadow(0), 0x55);
}

// A failed load still sets number 1 and base 888, while the count stays as it was: 0 on a new
// port, 3 after an opening that found three ports.
TEST_F(FreshPortTest, FailedLoadLeavesItClosedWithTheFallbackAndTheOldCount) {
    script->loads = false;
    EXPECT_FALSE(port->OpenDriver());
    EXPECT_FALSE(port->ActiveHW());
    EXPECT_EQ(port->LPTBase(), 888);
    EXPECT_EQ(port->LPTNumber(), 1);
    EXPECT_EQ(port->LPTCount(), 0);
    EXPECT_TRUE(script->calls.empty());

    // A later failure keeps the count an earlier opening found.
    script->loads = true;
    ASSERT_TRUE(port->OpenDriver());
    port->SetLPTNumber(3);
    port->CloseDriver();
    script->loads = false;
    EXPECT_FALSE(port->OpenDriver());
    EXPECT_EQ(port->LPTCount(), 3);
    EXPECT_EQ(port->LPTNumber(), 1);
    EXPECT_EQ(port->LPTBase(), 888);
    // Closing after the failure does nothing: no pause, no call.
    const std::size_t events = script->events.size();
    port->CloseDriver();
    EXPECT_EQ(script->events.size(), events);
}

// The event count must not move at all, so a repeated open skips even the back-end reset. The
// write to 0x279 lands in shadow 1 because 0x279 - 0x278 = 1.
TEST_F(FreshPortTest, SecondOpenKeepsTheSelectedLptAndLoadsNothing) {
    ASSERT_TRUE(port->OpenDriver());
    port->SetLPTNumber(2);
    port->WritePort(0x279, 7);
    const std::size_t events = script->events.size();
    EXPECT_TRUE(port->OpenDriver());
    EXPECT_EQ(script->events.size(), events);
    EXPECT_EQ(port->LPTNumber(), 2);
    EXPECT_EQ(port->LPTBase(), 0x278);
    EXPECT_EQ(port->LPTShadow(1), 7);
}

TEST_F(FreshPortTest, ReopeningAfterCloseLoadsAgainAndStartsAtLptOne) {
    ASSERT_TRUE(port->OpenDriver());
    port->SetLPTNumber(3);
    port->CloseDriver();
    // Swapping the table between openings shows that the base and count come from a new mapping
    // rather than from values kept from the first one.
    script->table = std::array<std::uint16_t, 3>{0x278, 0, 0};
    ASSERT_TRUE(port->OpenDriver());
    EXPECT_EQ(port->LPTNumber(), 1);
    EXPECT_EQ(port->LPTCount(), 1);
    EXPECT_EQ(port->LPTBase(), 0x278);
    EXPECT_EQ(CallsOf(kMapMemoryFunction), 2u);
}

// ---- the shadow of the three registers ----

struct ShadowCase {
    const char* name;
    std::uint16_t base;  // the one port of the table
    // Kept as an int so that a row can go below the base or past 0xFFFF; the test narrows the sum
    // to 16 bits.
    int offset;          // address - base, taken without wrap-around
    // Empty when the write must leave all three shadows at 0.
    std::optional<std::size_t> shadowIndex;
    friend void PrintTo(const ShadowCase& c, std::ostream* os) { *os << c.name; }
};

class ShadowTest : public ::testing::TestWithParam<ShadowCase> {};

TEST_P(ShadowTest, WriteUpdatesOnlyTheShadowOfItsRegisterAndIsAlwaysSent) {
    const ShadowCase& c = GetParam();
    auto script = std::make_shared<DriverScript>();
    script->table = std::array<std::uint16_t, 3>{c.base, 0, 0};
    TPortIO port(std::make_unique<ScriptedBackend>(script), script->Sleeper());
    ASSERT_TRUE(port.OpenDriver());

    // The cast drops the carry: 0xFFFE + 2 becomes 0 and 0xFFFF + 2 becomes 1. Those addresses
    // must match no shadow, whereas 0xFFFD + 2 = 0xFFFF still fits and counts as register 2.
    const auto address = static_cast<std::uint16_t>(c.base + c.offset);
    constexpr std::uint8_t kValue = 0xA5;
    port.WritePort(address, kValue);
    for (std::size_t i = 0; i < 3; ++i) {
        // An empty optional compares unequal to every index, so such rows expect 0 in all three
        // places.
        EXPECT_EQ(port.LPTShadow(i), c.shadowIndex == i ? kValue : 0) << "shadow " << i;
    }
    // Opening has already logged a map call, so back() is valid, and a write that was never sent
    // would leave that call last and fail here.
    ASSERT_EQ(script->calls.back().function, kWritePortFunction);
    EXPECT_EQ(port.Request().PortAddress, address);
    EXPECT_EQ(port.Request().PortValue, kValue);
}

INSTANTIATE_TEST_SUITE_P(Registers, ShadowTest,
                         ::testing::Values(ShadowCase{"Data", 0x378, 0, 0},
                                           ShadowCase{"Status", 0x378, 1, 1},
                                           ShadowCase{"Control", 0x378, 2, 2},
                                           ShadowCase{"OnePastControl", 0x378, 3, std::nullopt},
                                           ShadowCase{"BelowTheBase", 0x378, -1, std::nullopt},
                                           ShadowCase{"TopOfTheRange", 0xFFFD, 2, 2},
                                           ShadowCase{"WrapsToZero", 0xFFFE, 2, std::nullopt},
                                           ShadowCase{"WrapsToOne", 0xFFFF, 2, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// LPT 1 is already selected after opening, so the clearing cannot depend on the number changing.
TEST_F(FreshPortTest, SelectingClearsTheShadowEvenForTheSameLpt) {
    ASSERT_TRUE(port->OpenDriver());
    port->WritePort(0x378, 1);
    port->WritePort(0x379, 2);
    port->WritePort(0x37A, 3);
    port->SetLPTNumber(1);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(port->LPTShadow(i), 0) << i;
}

TEST_F(FreshPortTest, IgnoredSelectionKeepsTheShadow) {
    ASSERT_TRUE(port->OpenDriver());
    port->WritePort(0x378, 9);
    port->SetLPTNumber(0);
    // With three ports found, 4 is just past the last valid number.
    port->SetLPTNumber(4);
    EXPECT_EQ(port->LPTShadow(0), 9);
}

// Unlike an accepted SetLPTNumber, opening returns to LPT 1 without clearing the shadow.
TEST_F(FreshPortTest, OpeningAgainKeepsTheShadow) {
    ASSERT_TRUE(port->OpenDriver());
    port->WritePort(0x37A, 4);
    port->CloseDriver();
    ASSERT_TRUE(port->OpenDriver());
    EXPECT_EQ(port->LPTShadow(2), 4);
}

TEST_F(FreshPortTest, WithoutHardAccessTheDriverIsBypassedUntilClose) {
    ASSERT_TRUE(port->OpenDriver());
    // Has to follow OpenDriver, which turns hard access back on.
    port->SetHardAccess(false);
    const std::size_t first = script->events.size();
    port->WritePort(0x378, 5);
    // The log prints addresses in decimal, so 0x378 appears as 888. The exact match also rules out
    // a driver call beside the direct write.
    EXPECT_EQ(script->EventsSince(first), std::vector<std::string>{"direct 888=5"});
    EXPECT_EQ(port->LPTShadow(0), 5);
    port->CloseDriver();
    EXPECT_TRUE(port->HardAccess());
}

// ---- closing, destroying and their pauses ----

TEST_F(FreshPortTest, CloseReleasesTheTableUnloadsAndPausesFiveTimes) {
    ASSERT_TRUE(port->OpenDriver());
    // Marks the log position so that only the events of the close are compared. The mapping must
    // be released by call 27 before the driver is unloaded.
    const std::size_t first = script->events.size();
    port->CloseDriver();
    EXPECT_EQ(script->EventsSince(first),
              (std::vector<std::string>{"pause 100", "pause 100", "pause 100", "call 27",
                                        "pause 100", "unload open", "pause 100"}));
    EXPECT_FALSE(port->ActiveHW());
}

TEST_F(FreshPortTest, CloseOnAClosedComponentDoesNotPause) {
    port->CloseDriver();
    // Closing a port that was never opened must leave just this one reset in the log, with no
    // pause or unload.
    EXPECT_EQ(script->events, std::vector<std::string>{"reset"});
    ASSERT_TRUE(port->OpenDriver());
    port->CloseDriver();
    const std::size_t events = script->events.size();
    port->CloseDriver();
    EXPECT_EQ(script->events.size(), events);
}

TEST_F(FreshPortTest, DestroyingAnOpenComponentClosesItThenPausesThreeMore) {
    ASSERT_TRUE(port->OpenDriver());
    const std::size_t first = script->events.size();
    // Destroys the component while the fixture's script lives on, so the log can still be read.
    // The first seven expected events are those of CloseDriver; the remaining pause, reset and two
    // pauses belong to destruction itself.
    port.reset();
    EXPECT_EQ(script->EventsSince(first),
              (std::vector<std::string>{"pause 100", "pause 100", "pause 100", "call 27",
                                        "pause 100", "unload open", "pause 100", "pause 100",
                                        "reset", "pause 100", "pause 100"}));
}

TEST_F(FreshPortTest, DestroyingAClosedComponentOnlyPausesThreeTimes) {
    ASSERT_TRUE(port->OpenDriver());
    port->CloseDriver();
    const std::size_t first = script->events.size();
    port.reset();
    EXPECT_EQ(script->EventsSince(first),
              (std::vector<std::string>{"pause 100", "reset", "pause 100", "pause 100"}));
}

TEST_F(FreshPortTest, OpenResetsTheBackEndAndRestoresHardAccessBeforeLoading) {
    port->SetHardAccess(false);
    const std::size_t first = script->events.size();
    ASSERT_TRUE(port->OpenDriver());
    // Opening takes no pauses, and the reset has to come before the load.
    EXPECT_EQ(script->EventsSince(first), (std::vector<std::string>{"reset", "load", "call 26"}));
    EXPECT_TRUE(port->HardAccess());
}

// ---- what the driver receives, byte for byte ----

class RequestBytesTest : public PortIOTest {
protected:
    static constexpr std::uint32_t kScribble = 0xDEADBEEF;
    // Makes every driver answer overwrite Reserved9, so later requests reveal whether the
    // component sends that word back untouched.
    RequestBytesTest() { script->scribble = kScribble; }
    // at() throws on a missing call, which fails the test instead of reading out of bounds. The
    // reference holds only until another driver call grows the vector.
    const RequestBytes& Sent(std::size_t call) const { return script->calls.at(call).sent; }
};

TEST_F(RequestBytesTest, MapRequestCarriesAddressAndLengthWithTheRestAsLeft) {
    ASSERT_TRUE(port->OpenDriver());
    ASSERT_EQ(script->calls.size(), 1u);
    EXPECT_EQ(script->calls[0].function, kMapMemoryFunction);
    // The bytes are copied before the driver answers, so the token and the scribble are not in
    // this request yet. The length 6 covers three 16-bit table words.
    EXPECT_EQ(Sent(0), WordsToBytes({0, 0, 0x408, 0, 0, 6, 0, 0, 0, 0, 0, 0}));
}

TEST_F(RequestBytesTest, WriteRequestSendsTheWholeRecordAsTheLastAnswerLeftIt) {
    ASSERT_TRUE(port->OpenDriver());
    port->WritePort(0x37A, 0x81);
    port->WritePort(0x378, 0x0F);
    ASSERT_EQ(script->calls.size(), 3u);
    // Word 6 is the token from the map answer, words 7 and 8 are the port address and value, and
    // word 9 is the scribble. The next write differs in words 7 and 8 alone.
    EXPECT_EQ(Sent(1),
              WordsToBytes({0, 0, 0x408, 0, 0, 6, 0x00C0FFEE, 0x37A, 0x81, kScribble, 0, 0}));
    EXPECT_EQ(Sent(2),
              WordsToBytes({0, 0, 0x408, 0, 0, 6, 0x00C0FFEE, 0x378, 0x0F, kScribble, 0, 0}));
}

TEST_F(RequestBytesTest, ReleaseSendsTheMappingBackWithTheLastWrite) {
    ASSERT_TRUE(port->OpenDriver());
    port->WritePort(0x278, 0x33);
    port->CloseDriver();
    ASSERT_EQ(script->calls.back().function, kUnmapMemoryFunction);
    EXPECT_EQ(script->calls.back().sent,
              WordsToBytes({0, 0, 0x408, 0, 0, 6, 0x00C0FFEE, 0x278, 0x33, kScribble, 0, 0}));
}

// The map request is recorded before its answer, so the token in word 6 is left from the first
// opening, as are the last write and the scribble. The first six words look the same because the
// address and length are filled in again.
TEST_F(RequestBytesTest, ReopeningClearsOnlyTheFirstSixWords) {
    ASSERT_TRUE(port->OpenDriver());
    port->WritePort(0x378, 0x44);
    port->CloseDriver();
    ASSERT_TRUE(port->OpenDriver());
    ASSERT_EQ(script->calls.back().function, kMapMemoryFunction);
    EXPECT_EQ(script->calls.back().sent,
              WordsToBytes({0, 0, 0x408, 0, 0, 6, 0x00C0FFEE, 0x378, 0x44, kScribble, 0, 0}));
}

class NoTableRequestTest : public PortIOTest {
protected:
    // Leaves scribble unset, so word 9 stays zero in the requests of this fixture.
    NoTableRequestTest() : PortIOTest(std::nullopt) {}
};

TEST_F(NoTableRequestTest, ReleaseIsSentWithANullMappingWhenNoneCameBack) {
    ASSERT_TRUE(port->OpenDriver());
    EXPECT_EQ(port->LPTBase(), 888);
    port->CloseDriver();
    ASSERT_EQ(script->calls.size(), 2u);
    EXPECT_EQ(script->calls[1].function, kUnmapMemoryFunction);
    EXPECT_EQ(script->calls[1].sent, WordsToBytes({0, 0, 0x408, 0, 0, 6, 0, 0, 0, 0, 0, 0}));
}

// Here the driver does return a token, but MappedTable yields null. The zero in word 6 of the
// release shows that the component dropped the token rather than sending it back, and the count
// and base match the case without a table.
TEST_F(FreshPortTest, AMappingTheBackEndCannotResolveCountsAsNoTableAndIsNotSentBack) {
    script->resolves = false;
    ASSERT_TRUE(port->OpenDriver());
    EXPECT_EQ(port->LPTCount(), 1);
    EXPECT_EQ(port->LPTBase(), 888);
    port->CloseDriver();
    ASSERT_EQ(script->calls.back().function, kUnmapMemoryFunction);
    EXPECT_EQ(script->calls.back().sent, WordsToBytes({0, 0, 0x408, 0, 0, 6, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tav::test
