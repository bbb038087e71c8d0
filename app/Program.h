#pragma once
// The program's entry, shared by tav4100 and tav4100-sim: the single-instance
// guard, the application, the windows and the message loop.

#include <QWidget>
#include <functional>
#include <memory>

#include "port/PortIO.h"

namespace tav {

class TIOmodFM;

struct ProgramParts {
    // The port back end, made once the guard has passed.
    std::function<std::unique_ptr<PortBackend>()> makeBackend;
    // A window to show beside the main window (the simulated board), or none.
    std::function<std::unique_ptr<QWidget>(TIOmodFM&, TPortIO&)> besideMainWindow;
};

int RunProgram(int argc, char** argv, const ProgramParts& parts);

}  // namespace tav
