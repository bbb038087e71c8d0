#include "app/Program.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/IOmodFM.h"
#include "app/ProjectHandOff.h"
#include "app/Termination.h"
#include "instance/HandOff.h"
#include "instance/SingleInstance.h"
#include "schedule/Clock.h"
#include "widgets/Prompter.h"
#include "widgets/Regional.h"
#include "widgets/Window.h"

namespace tav {

namespace {

const QString kTitle = QStringLiteral("TAV4100");

// How long a later copy waits for the running copy's end of the hand-off,
// made right after its guard (a copy that took the guard a moment before),
// and then for its answer: the window answers from its event loop, which a
// busy machine (under Wine) may keep waiting for seconds.
constexpr std::chrono::seconds kReachPatience{3};
constexpr std::chrono::seconds kAnswerPatience{30};

// Whether the project file named on the command line can be opened; when
// not, it is said on the error stream.
bool ProjectFileUsable(const ProgramParts& parts, const QString& file) {
    const QFileInfo named(file);
    const char* why = !named.exists()       ? "does not exist"
                      : !named.isFile()     ? "is not a regular file"
                      : !named.isReadable() ? "cannot be read"
                                            : nullptr;
    if (why == nullptr) return true;
    std::fprintf(stderr, "%s: the project file %s %s.\n", parts.name.c_str(),
                 QDir::toNativeSeparators(file).toLocal8Bit().constData(), why);
    return false;
}

void SayAlreadyRunning(const QString& more) {
    const QString text = QString::fromLatin1(kAlreadyRunningText);
    QtPrompter().Inform(nullptr, QStringLiteral("Information"),
                        more.isEmpty() ? text : text + QStringLiteral("\n\n") + more);
}

// What is left once Qt took its own options, in UTF-8, read: nothing, with
// the usage said, when it is no command line of the program. On Windows Qt
// reads them from the wide command line: a name with characters outside the
// ANSI code page stays itself, not a look-alike of it in the code page.
std::optional<ProgramArguments> ArgumentsAfterQt(const ProgramParts& parts) {
    std::vector<std::string> args;
    for (const QString& arg : QCoreApplication::arguments().mid(1)) {
        args.push_back(arg.toStdString());
    }
    ProgramArguments arguments = ParseProgramArguments(args);
    if (!arguments.error.empty()) {
        std::fprintf(stderr, "%s: %s\n%s\n", parts.name.c_str(), arguments.error.c_str(),
                     ProgramUsage(parts).c_str());
        return std::nullopt;
    }
    return arguments;
}

// Another copy holds the guard. Without a project file it is said, and the
// program ends; with one, the project is handed to the running copy, and the
// program ends once that copy took it, or says why it could not.
int RunSecondCopy(int argc, char** argv, const ProgramParts& parts) {
    if (argc <= 1) {
        // Also said on the error stream, for a start from a terminal or a
        // script; first, so that it is said even where no window can be shown.
        std::fprintf(stderr, "%s\n", kAlreadyRunningText);
        std::fflush(stderr);
        QApplication application(argc, argv);
        QApplication::setApplicationName(kTitle);
        SayAlreadyRunning({});
        return kProgramExitOk;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(kTitle);
    const std::optional<ProgramArguments> parsed = ArgumentsAfterQt(parts);
    if (!parsed) return kProgramExitUsage;
    const ProgramArguments& arguments = *parsed;
    if (arguments.projectFile.isEmpty()) {
        std::fprintf(stderr, "%s\n", kAlreadyRunningText);
        std::fflush(stderr);
        SayAlreadyRunning({});
        return kProgramExitOk;
    }
    if (!ProjectFileUsable(parts, arguments.projectFile)) return kProgramExitUsage;
    const HandOffOutcome outcome = HandProjectOver(
        QFileInfo(arguments.projectFile).absoluteFilePath(), kReachPatience, kAnswerPatience);
    if (outcome.status == kProgramExitOk) return kProgramExitOk;
    std::fprintf(stderr, "%s\n%s: %s\n", kAlreadyRunningText, parts.name.c_str(),
                 outcome.why.toLocal8Bit().constData());
    std::fflush(stderr);
    SayAlreadyRunning(outcome.why);
    return outcome.status;
}

}  // namespace

HandOffOutcome HandProjectOver(const QString& project, std::chrono::milliseconds reach,
                               std::chrono::milliseconds answer, const std::string& name) {
    const HandOverResult handed = HandOver(name, project.toStdString(), reach, answer);
    if (handed.taken) return {kProgramExitOk, {}};
    return {kProgramExitNotHandedOver,
            QStringLiteral("The project %1 could not be handed to it: %2.")
                .arg(QDir::toNativeSeparators(project), QString::fromStdString(handed.problem))};
}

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
        "While another copy runs, FILE.kmf is handed to it, and it loads the project\n"
        "as Load does.\n"
        "Exit status: 0 closed, or another copy runs (it is said, or it took FILE.kmf);\n"
        "1 another copy runs and FILE.kmf could not be handed to it (it is said);\n"
        "2 bad arguments, or a project file that does not exist or cannot be read.";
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
    if (guard.AlreadyRunning()) return RunSecondCopy(argc, argv, parts);
    // Where later copies hand their projects over, made at once, so that a
    // copy started a moment later finds it.
    auto handOffPoint = std::make_unique<HandOffPoint>(kInstanceName);
    if (!guard.Problem().empty()) {
        // The program runs; a second copy may then not be kept out.
        std::fprintf(stderr, "TAV4100: %s.\n", guard.Problem().c_str());
        std::fflush(stderr);
    }

    CatchTermination();
    QApplication application(argc, argv);
    const std::optional<ProgramArguments> parsed = ArgumentsAfterQt(parts);
    if (!parsed) return kProgramExitUsage;
    const ProgramArguments& arguments = *parsed;
    // A project named that cannot be opened is said before any window shows,
    // rather than a window without it.
    if (!arguments.projectFile.isEmpty() && !ProjectFileUsable(parts, arguments.projectFile)) {
        return kProgramExitUsage;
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
    // Later copies started with a project file hand it to this one.
    const ProjectHandOff handOff(IOmodFM, std::move(handOffPoint));
    if (!handOff.Open()) {
        std::fprintf(stderr, "TAV4100: projects cannot be handed to this copy: %s.\n",
                     handOff.Problem().c_str());
        std::fflush(stderr);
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
