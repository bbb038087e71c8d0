#pragma once
// The program's entry, shared by tav4100 and tav4100-sim: the single-instance
// guard, the application, the windows and the message loop.

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/IOmodFM.h"
#include "instance/SingleInstance.h"
#include "port/PortIO.h"

namespace tav {

struct ProgramParts {
    // The program's name, for --help, --version and messages on the error stream.
    std::string name = "tav4100";
    // What the program does, one sentence for --help.
    std::string summary =
        "Opens the TAV4100 relay timer window, driving the relay board on a parallel port.";
    // Lines for --help after the options (an environment variable the program reads).
    std::string helpNotes;
    // The port back end, made once the guard has passed.
    std::function<std::unique_ptr<PortBackend>()> makeBackend;
    // The pauses of closing the driver; the real ones unless set (a back end
    // without a driver's service needs none).
    TPortIO::Sleeper closingPause;
    // A window to show beside the main window (the simulated board), or none.
    std::function<std::unique_ptr<QWidget>(TIOmodFM&, TPortIO&)> besideMainWindow;
};

// Where "k41.dat" is kept: one file, read at start-up and written at close in
// the same folder, whatever the current directory. A copy whose executable's
// folder can be written (one run from a folder of its own) keeps it in
// `executableDir`, and makes that folder current at close. An installed copy, whose folder cannot
// be written, reads and writes it in the user's configuration folder, "TAV4100" under
// QStandardPaths' GenericConfigLocation (~/.config/TAV4100 on Linux), made here when missing. A
// copy in `installedDir`, the folder the install rules put the programs in
// (/usr/bin for the package), counts as installed even where its folder can be
// written, as /usr/bin can by root.
SettingsFolders ChooseSettingsFolders(const QString& executableDir,
                                      const QString& installedDir = {});

// Whether a file can be made in `folder`: tried, not read off the mode bits,
// which say nothing of root, of access lists or of a read-only mount.
bool FolderWritable(const QString& folder);

// The command line of the window programs, Qt's own options (-platform,
// -display, ...) already taken out: --help or -h, --version, and at most one
// project file to open in place of the last project the settings file names.
// The arguments are UTF-8.
struct ProgramArguments {
    bool help = false;
    bool version = false;
    QString projectFile;
    std::string error;  // empty when the command line is good
};
ProgramArguments ParseProgramArguments(const std::vector<std::string>& args);

// The text --help prints for the program `parts` describe.
std::string ProgramUsage(const ProgramParts& parts);
// The line --version prints: "tav4100 1.61203".
std::string ProgramVersion(const ProgramParts& parts);

// Exit statuses of the window programs.
inline constexpr int kProgramExitOk = 0;  // closed, or another copy runs (it is said)
// Another copy runs, and the project named could not be handed to it (it is said).
inline constexpr int kProgramExitNotHandedOver = 1;
inline constexpr int kProgramExitUsage = 2;  // bad arguments

// A later copy's hand-off of the absolute path `project` to the copy that
// holds the guard `name` (`reach` and `answer` as for HandOver): the exit status (kProgramExitOk
// once that copy took it, kProgramExitNotHandedOver when it could not be handed over) and, when not
// taken, why, for the error stream and the box below " 4100  is already running.".
struct HandOffOutcome {
    int status = kProgramExitOk;
    QString why;
};
HandOffOutcome HandProjectOver(const QString& project, std::chrono::milliseconds reach,
                               std::chrono::milliseconds answer,
                               const std::string& name = kInstanceName);

// --help and --version are answered before anything else, with no display
// and no guard; then the guard, the application, the windows and the message
// loop. A project file on the command line is opened at start-up; while
// another copy runs, it is handed to that copy.
int RunProgram(int argc, char** argv, const ProgramParts& parts);

}  // namespace tav
