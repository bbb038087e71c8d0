#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <vector>

#include "port/SimulatedBoard.h"
#include "tests/port/FaultText.h"

namespace tav::test {
namespace {

using std::chrono::steady_clock;

class SimulatedBoardTest : public ::testing::Test {
protected:
    SimulatedBoardTest() {
        board->SetClock([this] { return now; });
    }
    std::shared_ptr<SimulatedBoard> board = std::make_shared<SimulatedBoard>();
    steady_clock::time_point now{std::chrono::seconds(1000)};
    std::unique_ptr<TPortIO> port =
        std::make_unique<TPortIO>(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
};

TEST_F(SimulatedBoardTest, OpensOnThreePortsAndEachLptDrivesItsOwnRelays) {
    ASSERT_TRUE(port->OpenDriver());
    EXPECT_EQ(port->LPTCount(), 3);
    EXPECT_EQ(port->LPTBase(), 0x378);
    port->WritePort(port->LPTBase(), 0x81);
    port->SetLPTNumber(2);
    EXPECT_EQ(port->LPTBase(), 0x278);
    port->WritePort(port->LPTBase(), 0x42);
    port->SetLPTNumber(3);
    EXPECT_EQ(port->LPTBase(), 0x3BC);
    port->WritePort(port->LPTBase(), 0x24);
    EXPECT_EQ(board->Data(1), 0x81);
    EXPECT_EQ(board->Data(2), 0x42);
    EXPECT_EQ(board->Data(3), 0x24);
    EXPECT_EQ(board->Data(0), 0);
    EXPECT_EQ(board->Data(4), 0);
}

TEST_F(SimulatedBoardTest, RemembersDataStatusAndControlAndNothingElse) {
    ASSERT_TRUE(port->OpenDriver());
    port->WritePort(0x378, 1);
    port->WritePort(0x379, 2);
    port->WritePort(0x37A, 3);
    port->WritePort(0x37B, 4);
    EXPECT_EQ(board->Register(0x378), 1);
    EXPECT_EQ(board->Register(0x379), 2);
    EXPECT_EQ(board->Register(0x37A), 3);
    EXPECT_EQ(board->Register(0x37B), 0);
    EXPECT_EQ(board->Register(0x278), 0);
    // A write to an address no port has is logged all the same.
    ASSERT_EQ(board->Log().size(), 4u);
    EXPECT_EQ(board->Log()[3].address, 0x37B);
}

TEST_F(SimulatedBoardTest, KeepsOnlyTheLatestWritesInALongRun) {
    ASSERT_TRUE(port->OpenDriver());
    const std::size_t extra = 5;
    for (std::size_t i = 0; i < SimulatedBoard::kLogCapacity + extra; ++i) {
        port->WritePort(0x378, static_cast<std::uint8_t>(i));
    }
    ASSERT_EQ(board->Log().size(), SimulatedBoard::kLogCapacity);
    EXPECT_EQ(board->Log().front().value, static_cast<std::uint8_t>(extra));
    EXPECT_EQ(board->Log().back().value,
              static_cast<std::uint8_t>(SimulatedBoard::kLogCapacity + extra - 1));
}

TEST_F(SimulatedBoardTest, LogsEveryWriteWithItsTimeAndTellsTheListenerAfterStoring) {
    std::vector<std::uint8_t> seenByListener;
    board->SetListener([&](const SimulatedBoard::Write& write) {
        // The board already holds the byte when the listener hears of it.
        seenByListener.push_back(board->Register(write.address));
    });
    ASSERT_TRUE(port->OpenDriver());
    port->WritePort(0x378, 0x0F);
    now += std::chrono::milliseconds(100);
    port->WritePort(0x378, 0xF0);

    ASSERT_EQ(board->Log().size(), 2u);
    EXPECT_EQ(board->Log()[0].when, steady_clock::time_point{std::chrono::seconds(1000)});
    EXPECT_EQ(board->Log()[1].when - board->Log()[0].when, std::chrono::milliseconds(100));
    EXPECT_EQ(board->Log()[1].value, 0xF0);
    EXPECT_EQ(seenByListener, (std::vector<std::uint8_t>{0x0F, 0xF0}));
}

TEST_F(SimulatedBoardTest, UnavailableDriverKeepsThePortClosedAndSaysWhy) {
    board->SetDriverAvailable(false);
    EXPECT_FALSE(port->OpenDriver());
    EXPECT_FALSE(port->ActiveHW());
    ASSERT_TRUE(port->SelectedUnavailable());
    EXPECT_EQ(port->SelectedUnavailable()->kind, PortFaultKind::DriverMissing);
    EXPECT_EQ(port->SelectedUnavailable()->text, "The simulated port driver is not available.");
    port->WritePort(0x378, 1);
    EXPECT_TRUE(board->Log().empty());

    board->SetDriverAvailable(true);
    EXPECT_TRUE(port->OpenDriver());
    EXPECT_EQ(port->SelectedUnavailable(), std::nullopt);
}

TEST_F(SimulatedBoardTest, FailingWritesDoNotReachTheBoardAndAreReported) {
    int heard = 0;
    board->SetListener([&](const SimulatedBoard::Write&) { ++heard; });
    ASSERT_TRUE(port->OpenDriver());
    board->SetWritesFail(true);
    port->WritePort(0x378, 0x55);
    EXPECT_EQ(board->Data(1), 0);
    EXPECT_TRUE(board->Log().empty());
    EXPECT_EQ(heard, 0);
    ASSERT_TRUE(port->WriteFault());
    EXPECT_EQ(port->WriteFault()->kind, PortFaultKind::WriteFailed);
    EXPECT_EQ(FaultText(port->WriteFault()),
              "Writing 0x55 to port 0x378 failed on the simulated board.");
    // A failing write says nothing about whether the port can be used.
    EXPECT_EQ(port->SelectedUnavailable(), std::nullopt);
    EXPECT_TRUE(port->ActiveHW());
    EXPECT_EQ(port->LPTShadow(0), 0x55);  // the component does not know

    board->SetWritesFail(false);
    port->WritePort(0x378, 0x66);
    EXPECT_EQ(board->Data(1), 0x66);
    EXPECT_EQ(port->WriteFault(), std::nullopt);
}

struct BoardTableCase {
    const char* name;
    std::array<std::uint16_t, 3> bases;
    bool tableAvailable;
    std::uint8_t count;
    std::uint16_t base;
    // Which of LPT 1 to 3 have no port behind them.
    std::array<bool, 3> missing;
    friend void PrintTo(const BoardTableCase& c, std::ostream* os) { *os << c.name; }
};

class BoardTableTest : public ::testing::TestWithParam<BoardTableCase> {};

TEST_P(BoardTableTest, TheComponentSeesTheConfiguredTable) {
    const BoardTableCase& c = GetParam();
    auto board = std::make_shared<SimulatedBoard>(c.bases);
    board->SetTableAvailable(c.tableAvailable);
    TPortIO port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
    ASSERT_TRUE(port.OpenDriver());
    EXPECT_EQ(port.LPTCount(), c.count);
    EXPECT_EQ(port.LPTBase(), c.base);
    for (std::uint8_t n = 1; n <= 3; ++n) {
        const auto fault = port.Unavailable(n);
        EXPECT_EQ(fault.has_value(), c.missing[n - 1]) << "LPT " << int{n};
        if (fault) {
            EXPECT_EQ(fault->kind, PortFaultKind::NotInTable);
        }
    }
    port.WritePort(port.LPTBase(), 0x11);
    EXPECT_EQ(board->Register(c.base), c.base == 0 ? 0 : 0x11);
    // A byte for an address where no port is does not pass for written.
    EXPECT_EQ(port.WriteFault().has_value(), c.base == 0);
    if (c.base == 0) {
        EXPECT_EQ(port.WriteFault()->kind, PortFaultKind::NoPortAtAddress);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, BoardTableTest,
    ::testing::Values(BoardTableCase{"Default", SimulatedBoard::kDefaultBases, true, 3, 0x378, {}},
                      BoardTableCase{
                          "Gap", {0x378, 0, 0x278}, true, 2, 0x378, {false, true, false}},
                      BoardTableCase{"SecondOnly", {0, 0x278, 0}, true, 1, 0, {true, false, true}},
                      BoardTableCase{"NoPorts", {0, 0, 0}, true, 0, 0, {true, true, true}},
                      BoardTableCase{"NoTable", SimulatedBoard::kDefaultBases, false, 1, 888, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimulatedBoardTest, DirectWritesReachTheBoardWithoutTheDriver) {
    ASSERT_TRUE(port->OpenDriver());
    port->SetHardAccess(false);
    port->WritePort(0x278, 0x3C);
    EXPECT_EQ(board->Data(2), 0x3C);
}

}  // namespace
}  // namespace tav::test
