// tav4100-sim: the program on a simulated relay board, whose window stands
// beside the main window.

#include <memory>

#include "app/BoardFm.h"
#include "app/IOmodFM.h"
#include "app/Program.h"
#include "port/SimulatedBoard.h"

namespace {
constexpr int kGapToMainWindow = 8;  // pixels
}

int main(int argc, char** argv) {
    const auto board = std::make_shared<tav::SimulatedBoard>();
    tav::ProgramParts parts;
    parts.makeBackend = [board] { return tav::MakeSimulatedBackend(board); };
    parts.besideMainWindow = [board](tav::TIOmodFM& main, tav::TPortIO& port) {
        auto window = std::make_unique<tav::TBoardFm>(board, port);
        const QRect frame = main.frameGeometry();
        window->move(frame.right() + kGapToMainWindow, frame.top());
        window->show();
        return std::unique_ptr<QWidget>(std::move(window));
    };
    return tav::RunProgram(argc, argv, parts);
}
