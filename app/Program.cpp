#include "app/Program.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cstdio>
#include <cstring>

#include "app/IOmodFM.h"
#include "app/Termination.h"
#include "instance/SingleInstance.h"
#include "schedule/Clock.h"
#include "widgets/Prompter.h"
#include "widgets/Regional.h"
#include "widgets/Window.h"

namespace tav {

namespace {

const QString kTitle = QStringLiteral("TAV4100");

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

ProgramArguments ParseProgramArguments(const std::vector<std::string>& args) {
    ProgramArguments parsed;
    bool optionsEnd = false;
    for (const std::string& arg : args) {
        if (!optionsEnd && arg == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && (arg == "--help" || arg == "-h")) {
            parsed.help = true;
        } else if (!optionsEnd && arg == "--version") {
            parsed.version = true;
        } else if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            parsed.error = "unknown option " + arg;
            return parsed;
        } else if (arg.empty()) {
            parsed.error = "empty file name";
            return parsed;
        } else if (!parsed.projectFile.isEmpty()) {
            parsed.error =
                "more than one project file: " + parsed.projectFile.toStdString() + " and " + arg;
            return parsed;
        } else {
            parsed.projectFile = QString::fromStdString(arg);
        }
    }
    return parsed;
}

std::string ProgramUsage(const ProgramParts& parts) {
    std::string usage = "usage: " + parts.name + " [FILE.kmf]\n" + parts.summary + "\n" +
                        "With FILE.kmf, that project is opened at start in place of the last\n"
                        "project the settings file names.\n"
                        "  -h, --help     print this help and exit\n"
                        "  --version      print the version and exit\n"
                        "Qt's own options (-platform NAME, -display DISPLAY, -style STYLE, ...)\n"
                        "are taken as well.\n";
    usage += parts.helpNotes;
    usage +=
        "Exit status: 0 closed, or another copy runs (it is said); 2 bad arguments, or a\n"
        "project file that does not exist or cannot be read.";
    return usage;
}

std::string ProgramVersion(const ProgramParts& parts) {
    return parts.name + " " TAV_VERSION;
}

int RunProgram(int argc, char** argv, const ProgramParts& parts) {
    // Answered before anything needs a display or the guard. Qt's options are
    // still in argv here: only the two words themselves are looked for.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const ProgramArguments asked = ParseProgramArguments({argv[i]});
        if (asked.help) {
            std::printf("%s\n", ProgramUsage(parts).c_str());
            return kProgramExitOk;
        }
        if (asked.version) {
            std::printf("%s\n", ProgramVersion(parts).c_str());
            return kProgramExitOk;
        }
    }

    const SingleInstance guard(kInstanceName);
    if (guard.AlreadyRunning()) {
        // Also said on the error stream, for a start from a terminal or a script;
        // first, so that it is said even where no window can be shown.
        std::fprintf(stderr, "%s\n", kAlreadyRunningText);
        std::fflush(stderr);
        QApplication application(argc, argv);
        QApplication::setApplicationName(kTitle);
        QtPrompter().Inform(nullptr, QStringLiteral("Information"),
                            QString::fromLatin1(kAlreadyRunningText));
        return 0;
    }
    if (!guard.Problem().empty()) {
        // The program runs; a second copy may then not be kept out.
        std::fprintf(stderr, "TAV4100: %s.\n", guard.Problem().c_str());
        std::fflush(stderr);
    }

    CatchTermination();
    QApplication application(argc, argv);
    // What is left once Qt took its own options, in UTF-8. On Windows Qt
    // reads them from the wide command line: a name with characters outside
    // the ANSI code page stays itself, not a look-alike of it in the code page.
    std::vector<std::string> args;
    for (const QString& arg : QCoreApplication::arguments().mid(1)) {
        args.push_back(arg.toStdString());
    }
    const ProgramArguments arguments = ParseProgramArguments(args);
    if (!arguments.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s\n", parts.name.c_str(), arguments.error.c_str(),
                     ProgramUsage(parts).c_str());
        return kProgramExitUsage;
    }
    // A project named that cannot be opened is said before any window shows,
    // rather than a window without it.
    if (!arguments.projectFile.isEmpty()) {
        const QFileInfo named(arguments.projectFile);
        const char* why = !named.exists()       ? "does not exist"
                          : !named.isFile()     ? "is not a regular file"
                          : !named.isReadable() ? "cannot be read"
                                                : nullptr;
        if (why != nullptr) {
            std::fprintf(stderr, "%s: the project file %s %s.\n", parts.name.c_str(),
                         QDir::toNativeSeparators(arguments.projectFile).toLocal8Bit().constData(),
                         why);
            return kProgramExitUsage;
        }
    }
    // The title the task bar shows; applicationDisplayName() reads it too.
    QApplication::setApplicationName(kTitle);
    const Regional regional = Regional::FromLocale(QLocale::system());
    SystemClock clock;
    QtPrompter prompter;
    TPortIO port(parts.makeBackend(), parts.closingPause);
    SettingsFolders folders = ChooseSettingsFolders(QCoreApplication::applicationDirPath(),
                                                    QStringLiteral(TAV_INSTALL_BINDIR));

    TIOmodFM IOmodFM(port, prompter, clock, regional, std::move(folders));
    // Absolute: the program may change its current folder before it is read.
    if (!arguments.projectFile.isEmpty()) {
        IOmodFM.SetStartProject(QFileInfo(arguments.projectFile).absoluteFilePath());
    }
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
