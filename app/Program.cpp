#include "app/Program.h"

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <cstdio>

#include "app/IOmodFM.h"
#include "app/SingleInstance.h"
#include "app/Termination.h"
#include "schedule/Clock.h"
#include "widgets/Prompter.h"
#include "widgets/Regional.h"
#include "widgets/Window.h"

namespace tav {

namespace {

const QString kTitle = QStringLiteral("TAV4100");
const QString kAlreadyRunning = QStringLiteral(" 4100  is already running.");

}  // namespace

int RunProgram(int argc, char** argv, const ProgramParts& parts) {
    const SingleInstance guard(kInstanceName);
    if (guard.AlreadyRunning()) {
        QApplication application(argc, argv);
        QApplication::setApplicationName(kTitle);
        // Also said on the error stream, for a start from a terminal or a script.
        std::fputs(" 4100  is already running.\n", stderr);
        std::fflush(stderr);
        QtPrompter().Inform(nullptr, QStringLiteral("Information"), kAlreadyRunning);
        return 0;
    }

    CatchTermination();
    QApplication application(argc, argv);
    // The title the task bar shows; applicationDisplayName() reads it too.
    QApplication::setApplicationName(kTitle);
    const Regional regional = Regional::FromLocale(QLocale::system());
    SystemClock clock;
    QtPrompter prompter;
    TPortIO port(parts.makeBackend());
    SettingsFolders folders{ToPath(QDir::currentPath()),
                            ToPath(QCoreApplication::applicationDirPath()), true};

    TIOmodFM IOmodFM(port, prompter, clock, regional, std::move(folders));
    IOmodFM.show();
    CloseOnTermination(IOmodFM);
    std::unique_ptr<QWidget> beside;
    if (parts.besideMainWindow) beside = parts.besideMainWindow(IOmodFM, port);
    // Closing the main window ends the program: the window beside it does not
    // keep the message loop running.
    if (beside) beside->setAttribute(Qt::WA_QuitOnClose, false);
    return application.exec();
}

}  // namespace tav
