#pragma once
// A simulated relay board on three parallel ports: the back end of the
// simulated program and of the window tests.

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "port/PortIO.h"

namespace tav {

class SimulatedBoard {
public:
    struct Write {
        std::chrono::steady_clock::time_point when;
        std::uint16_t address = 0;
        std::uint8_t value = 0;
    };
    using Listener = std::function<void(const Write&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    inline static constexpr std::array<std::uint16_t, 3> kDefaultBases = {0x378, 0x278, 0x3BC};
    inline static constexpr int kRegistersPerPort = 3;  // data, status, control

    explicit SimulatedBoard(std::array<std::uint16_t, 3> bases = kDefaultBases);

    // The LPT table function 26 answers with (0 = no port there).
    const std::array<std::uint16_t, 3>& Bases() const { return bases_; }
    void SetBases(std::array<std::uint16_t, 3> bases) { bases_ = bases; }
    // false: function 26 returns no table, so the component falls back to one
    // port at 0x378.
    void SetTableAvailable(bool available) { tableAvailable_ = available; }
    bool TableAvailable() const { return tableAvailable_; }
    // Whether the driver can be loaded at all, and whether writes reach the board.
    void SetDriverAvailable(bool available) { driverAvailable_ = available; }
    bool DriverAvailable() const { return driverAvailable_; }
    void SetWritesFail(bool fail) { writesFail_ = fail; }
    bool WritesFail() const { return writesFail_; }
    // Where the time stamps of the log come from (the steady clock unless set).
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // The data, status and control bytes at base + 0, 1, 2 of each port; 0 for
    // any other address.
    std::uint8_t Register(std::uint16_t address) const;
    // Whether `address` is one of the registers of a port of the board.
    bool HasPortAt(std::uint16_t address) const;
    // The data byte of LPT n (1-based), which drives its eight relays; 0 for a
    // number outside 1 to 3.
    std::uint8_t Data(int lptNumber) const;
    // Every write that reached the board, oldest first, whatever its address.
    // The latest writes, oldest first; a long run keeps the last kLogCapacity.
    inline static constexpr std::size_t kLogCapacity = 10'000;
    const std::deque<Write>& Log() const { return log_; }
    // Called after each write that reached the board, with that write.
    void SetListener(Listener listener) { listener_ = std::move(listener); }

    // Called by the simulated back end: one byte reaches the board.
    void Store(std::uint16_t address, std::uint8_t value);

private:
    std::array<std::uint16_t, 3> bases_;
    std::array<std::array<std::uint8_t, kRegistersPerPort>, 3> registers_{};
    std::deque<Write> log_;
    Listener listener_;
    Clock clock_ = [] { return std::chrono::steady_clock::now(); };
    bool driverAvailable_ = true;
    bool tableAvailable_ = true;
    bool writesFail_ = false;
};

// A back end whose driver is the board: it loads while the board's driver is
// available, answers function 26 with the board's table and carries function 12
// (and direct writes) to the board unless its writes fail.
std::unique_ptr<PortBackend> MakeSimulatedBackend(std::shared_ptr<SimulatedBoard> board);

// Appends `write` to a board log as one line, "address value" in hexadecimal
// ("0378 81"), and flushes it, so that a script watching the file sees it at
// once (the simulated window's and the runner's TAV4100_BOARD_LOG).
void AppendBoardLogLine(std::FILE* file, const SimulatedBoard::Write& write);

}  // namespace tav
