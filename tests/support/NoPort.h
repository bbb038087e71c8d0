#pragma once
// The rig of a machine without the port's driver: the simulated board with no
// driver, and the component that tried to open it.

#include <chrono>
#include <memory>

#include "port/PortIO.h"
#include "port/SimulatedBoard.h"

namespace tav::test {

struct NoPort {
    NoPort()
        : board(MakeBoard()), port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {}) {
        port.OpenDriver();
    }

    std::shared_ptr<SimulatedBoard> board;
    TPortIO port;

private:
    static std::shared_ptr<SimulatedBoard> MakeBoard() {
        auto board = std::make_shared<SimulatedBoard>();
        board->SetDriverAvailable(false);
        return board;
    }
};

}  // namespace tav::test
