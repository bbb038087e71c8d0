#include "app/Program.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryFile>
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

bool FolderWritable(const QString& folder) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".k41-XXXXXX")));
    return probe.open();  // removed again when `probe` goes
}

SettingsFolders ChooseSettingsFolders(const QString& executableDir, const QString& installedDir) {
    const QString installed = QFileInfo(installedDir).canonicalFilePath();
    const bool inInstalledDir =
        !installed.isEmpty() && QFileInfo(executableDir).canonicalFilePath() == installed;
    // One file, read and written in the same place, wherever the program is
    // started from.
    if (!inInstalledDir && FolderWritable(executableDir)) {
        return SettingsFolders{ToPath(executableDir), ToPath(executableDir), true};
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty()) {
        // No configuration folder known: the executable's folder, whose write
        // then fails at close with its message.
        return SettingsFolders{ToPath(executableDir), ToPath(executableDir), true};
    }
    const QString config = QDir(base).filePath(kTitle);
    // A folder that cannot be made shows when the file cannot be written.
    QDir().mkpath(config);
    return SettingsFolders{ToPath(config), ToPath(config), false};
}

int RunProgram(int argc, char** argv, const ProgramParts& parts) {
    const SingleInstance guard(kInstanceName);
    if (guard.AlreadyRunning()) {
        // Also said on the error stream, for a start from a terminal or a script;
        // first, so that it is said even where no window can be shown.
        std::fputs(" 4100  is already running.\n", stderr);
        std::fflush(stderr);
        QApplication application(argc, argv);
        QApplication::setApplicationName(kTitle);
        QtPrompter().Inform(nullptr, QStringLiteral("Information"), kAlreadyRunning);
        return 0;
    }
    if (!guard.Problem().empty()) {
        // The program runs; a second copy may then not be kept out.
        std::fprintf(stderr, "TAV4100: %s.\n", guard.Problem().c_str());
        std::fflush(stderr);
    }

    CatchTermination();
    QApplication application(argc, argv);
    // The title the task bar shows; applicationDisplayName() reads it too.
    QApplication::setApplicationName(kTitle);
    const Regional regional = Regional::FromLocale(QLocale::system());
    SystemClock clock;
    QtPrompter prompter;
    TPortIO port(parts.makeBackend());
    SettingsFolders folders = ChooseSettingsFolders(QCoreApplication::applicationDirPath(),
                                                    QStringLiteral(TAV_INSTALL_BINDIR));

    TIOmodFM IOmodFM(port, prompter, clock, regional, std::move(folders));
    IOmodFM.show();
    CloseOnTermination(IOmodFM);
    FollowSessionEnd(IOmodFM);
    std::unique_ptr<QWidget> beside;
    if (parts.besideMainWindow) beside = parts.besideMainWindow(IOmodFM, port);
    // Closing the main window ends the program: the window beside it does not
    // keep the message loop running.
    if (beside) beside->setAttribute(Qt::WA_QuitOnClose, false);
    return application.exec();
}

}  // namespace tav
