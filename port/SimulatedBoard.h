#pragma once
// A simulated relay board on three parallel ports: the back end of the
// simulated program and of the window tests.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PortIO.h"

namespace tav {

class SimulatedBoard {
public:
    struct Write {
        std::chrono::steady_clock::time_point when;
        std::uint16_t address = 0;
        std::uint8_t value = 0;
    };
    using Listener = std::function<void(const Write&)>;

    inline static constexpr std::array<std::uint16_t, 3> kDefaultBases = {0x378, 0x278, 0x3BC};

    explicit SimulatedBoard(std::array<std::uint16_t, 3> bases = kDefaultBases);

    // The LPT table function 26 answers with (0 = no port there).
    const std::array<std::uint16_t, 3>& Bases() const { return bases_; }
    void SetBases(std::array<std::uint16_t, 3> bases) { bases_ = bases; }
    // Whether the driver can be loaded at all, and whether writes reach the board.
    void SetDriverAvailable(bool available) { driverAvailable_ = available; }
    bool DriverAvailable() const { return driverAvailable_; }
    void SetWritesFail(bool fail) { writesFail_ = fail; }
    bool WritesFail() const { return writesFail_; }

    // The data, status and control bytes at base + 0, 1, 2 of each port.
    std::uint8_t Register(std::uint16_t address) const;
    // The data byte of LPT n (1-based), which drives its eight relays.
    std::uint8_t Data(int lptNumber) const;
    const std::vector<Write>& Log() const { return log_; }
    void SetListener(Listener listener) { listener_ = std::move(listener); }

    // Called by the simulated back end.
    void Store(std::uint16_t address, std::uint8_t value);

private:
    std::array<std::uint16_t, 3> bases_;
    std::array<std::array<std::uint8_t, 3>, 3> registers_{};
    std::vector<Write> log_;
    Listener listener_;
    bool driverAvailable_ = true;
    bool writesFail_ = false;
};

std::unique_ptr<PortBackend> MakeSimulatedBackend(std::shared_ptr<SimulatedBoard> board);

}  // namespace tav
