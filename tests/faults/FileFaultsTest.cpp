// Saving and closing when files cannot be written, with faults that stop root
// as well: a read-only mount, an immutable folder or file, a path through a
// regular file, /dev/full, a full file system and a file without write
// permission. Whatever the fault, the user sees the failure's text in a box,
// the earlier file keeps every byte, the window's state stays as it was and
// nothing of the records in memory is lost.

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <set>

#include "app/IOmodFM.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/NumberText.h"
#include "schedule/TextFile.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/support/Records.h"
#include "tests/faults/BoxReadingPrompter.h"
#include "tests/faults/FileFaults.h"
#include "tests/schedule/FakeClock.h"

using namespace tav;

namespace {

namespace fs = std::filesystem;

// Why mounts cannot be made in this process ("" when they can); set by main.
std::string g_noMounts;

const QString kTitle = QStringLiteral("TAV4100");
const DateTime kNow = test::ClockReading(2003, 12, 25, 12);

// Big enough for the project and the filler's first page, too small for the
// edited records.
constexpr std::uintmax_t kSmallFileSystemBytes = 64 * 1024;
constexpr int kEditedRecords = 2000;

using test::DatedRecord;

// What the user made of the project before saving: many records.
std::vector<std::string> EditedRecords() {
    std::vector<std::string> lines;
    for (int r = 0; r < kEditedRecords; ++r) {
        const auto record = DatedRecord(1 + r % 8);
        lines.insert(lines.end(), record.begin(), record.end());
    }
    return lines;
}

QByteArray ReadBytes(const fs::path& path) {
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return "<cannot read>";
    return file.readAll();
}

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

QString Q(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// `message` with `path` in place of its %1, if it has one.
QString WithPath(const QString& message, const QString& path) {
    return message.contains(QStringLiteral("%1")) ? message.arg(path) : message;
}

// How a fault is made.
enum class Fault {
    ReadOnlyMount,       // the folder is a read-only bind mount
    ImmutableFolder,     // the folder has the immutable flag
    ThroughRegularFile,  // the chosen path runs through the project file (ENOTDIR)
    DevFull,             // the chosen file is /dev/full
    FullFileSystem,      // the folder is a tmpfs with no byte left
    ReadOnlyFile,        // the file has no write permission at all
    ImmutableFile,       // the file has the immutable flag
    LinkToReadOnlyFile,  // the chosen name is a link to a file without write permission
    Fifo,                // the chosen name is a pipe (FIFO), which no one reads
    DanglingLink,        // the chosen name is a link to a file that does not exist
};

// Which name the save dialog is answered with.
enum class Target {
    OverProject,  // the project file itself, as after editing it
    NewFile,      // a new name beside it
};

}  // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Target)

class TestFileFaults : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    fs::path project_;  // the folder of the project file, where the faults are made
    fs::path start_;
    fs::path exe_;
    QString workingDir_;
    std::shared_ptr<SimulatedBoard> board_;
    std::unique_ptr<TPortIO> port_;
    std::unique_ptr<test::BoxReadingPrompter> prompter_;
    std::unique_ptr<test::FakeClock> clock_;
    std::unique_ptr<TIOmodFM> w_;
    std::unique_ptr<test::FileFaults> faults_;

    IOmodFMProbe Probe() { return IOmodFMProbe(*w_); }
    fs::path ProjectFile() const { return project_ / "old.kmf"; }

    // Makes `fault` around the project folder, with the project file `old.kmf`
    // (relay 1) in it. Returns why it cannot be made here, or "".
    std::string MakeProjectFault(Fault fault) {
        const auto writeProject = [this]() -> std::string {
            if (WriteLinesFile(ProjectFile(), DatedRecord(1)))
                return "the project cannot be written";
            return {};
        };
        std::string problem;
        switch (fault) {
            case Fault::ReadOnlyMount:
                if (!g_noMounts.empty()) return g_noMounts;
                if (problem = writeProject(); problem.empty()) {
                    problem = faults_->ReadOnlyMount(project_);
                }
                return problem;
            case Fault::ImmutableFolder:
                if (problem = writeProject(); problem.empty())
                    problem = faults_->Immutable(project_);
                if (problem.empty() && !test::CannotCreateIn(project_)) {
                    problem = "the immutable folder still takes new files";
                }
                return problem;
            case Fault::FullFileSystem:
                if (!g_noMounts.empty()) return g_noMounts;
                problem = faults_->SmallFileSystem(project_, kSmallFileSystemBytes);
                if (problem.empty()) problem = writeProject();
                if (problem.empty()) problem = test::FileFaults::FillUp(project_ / "filler");
                return problem;
            case Fault::ReadOnlyFile:
            case Fault::LinkToReadOnlyFile: {
                if (problem = writeProject(); !problem.empty()) return problem;
                std::error_code error;
                fs::permissions(ProjectFile(), fs::perms::owner_read | fs::perms::group_read,
                                fs::perm_options::replace, error);
                if (fault == Fault::LinkToReadOnlyFile) {
                    fs::create_symlink("old.kmf", project_ / "link.kmf", error);
                }
                return error ? "cannot take the write permission away: " + error.message() : "";
            }
            case Fault::ImmutableFile:
                if (problem = writeProject(); problem.empty()) {
                    problem = faults_->Immutable(ProjectFile());
                }
                return problem;
            case Fault::ThroughRegularFile:
                return writeProject();
            case Fault::DevFull:
                if (!fs::is_character_file("/dev/full")) return "no /dev/full here";
                return writeProject();
            case Fault::Fifo:
                if (problem = writeProject(); !problem.empty()) return problem;
                return mkfifo((project_ / "pipe.kmf").c_str(), 0666) == 0 ? "" : "no FIFO here";
            case Fault::DanglingLink: {
                if (problem = writeProject(); !problem.empty()) return problem;
                std::error_code error;
                fs::create_symlink("gone.kmf", project_ / "link.kmf", error);
                return error ? "no link here: " + error.message() : "";
            }
        }
        return "unknown fault";
    }

    // The name the save dialog is answered with, for `fault` and `target`.
    fs::path SaveTarget(Fault fault, Target target) const {
        switch (fault) {
            case Fault::ThroughRegularFile:
                return ProjectFile() / "new.kmf";
            case Fault::DevFull:
                return "/dev/full";
            case Fault::LinkToReadOnlyFile:
            case Fault::DanglingLink:
                return project_ / "link.kmf";
            case Fault::Fifo:
                return project_ / "pipe.kmf";
            default:
                return target == Target::OverProject ? ProjectFile() : project_ / "new.kmf";
        }
    }

private slots:
    void init();
    void cleanup();

    void saveFails_data();
    void saveFails();
    void settingsAtCloseFail_data();
    void settingsAtCloseFail();
    void handEditedProjectWithBlankLinesLoadsRunsAndSavesClean();
    void filesInFoldersThatTakeNoNewFileAreWrittenInPlace();
};

void TestFileFaults::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    const fs::path root = dir_->path().toStdString();
    project_ = root / "project";
    start_ = root / "start";
    exe_ = root / "exe";
    for (const fs::path& folder : {project_, start_, exe_}) fs::create_directories(folder);
    workingDir_ = QDir::currentPath();
    faults_ = std::make_unique<test::FileFaults>();
    board_ = std::make_shared<SimulatedBoard>();
    port_ =
        std::make_unique<TPortIO>(MakeSimulatedBackend(board_), [](std::chrono::milliseconds) {});
    prompter_ = std::make_unique<test::BoxReadingPrompter>();
    clock_ = std::make_unique<test::FakeClock>(kNow);
    // As the real program: the executable's folder is made current at close.
    w_ = std::make_unique<TIOmodFM>(*port_, *prompter_, *clock_, Regional{},
                                    SettingsFolders{start_, exe_, true});
    w_->Timer1->stop();  // the test fires the ticks
    w_->show();
}

void TestFileFaults::cleanup() {
    w_.reset();
    port_.reset();
    board_.reset();
    QDir::setCurrent(workingDir_);
    faults_.reset();  // unmounted and unflagged before the folder goes
    dir_.reset();
}

void TestFileFaults::saveFails_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Target>("target");
    QTest::addColumn<QString>("message");  // %1: the full path chosen

    const QString cannotCreate = QStringLiteral("Cannot create file %1.");
    const QString writeError = QStringLiteral("Stream write error.");
    QTest::newRow("read-only mount, over the project")
        << Fault::ReadOnlyMount << Target::OverProject << cannotCreate;
    QTest::newRow("read-only mount, new file")
        << Fault::ReadOnlyMount << Target::NewFile << cannotCreate;
    QTest::newRow("immutable folder, new file")
        << Fault::ImmutableFolder << Target::NewFile << cannotCreate;
    QTest::newRow("path through a regular file")
        << Fault::ThroughRegularFile << Target::NewFile << cannotCreate;
    QTest::newRow("/dev/full") << Fault::DevFull << Target::NewFile
                               << QStringLiteral(
                                      "Cannot create file %1: it is a device, not a regular file.");
    QTest::newRow("full file system, over the project")
        << Fault::FullFileSystem << Target::OverProject << writeError;
    QTest::newRow("full file system, new file")
        << Fault::FullFileSystem << Target::NewFile << writeError;
    QTest::newRow("file without write permission")
        << Fault::ReadOnlyFile << Target::OverProject << cannotCreate;
    QTest::newRow("immutable file") << Fault::ImmutableFile << Target::OverProject << cannotCreate;
    QTest::newRow("link to a file without write permission")
        << Fault::LinkToReadOnlyFile << Target::OverProject << cannotCreate;
    // Neither waited on (a pipe no one reads) nor replaced by a plain file.
    QTest::newRow("pipe (FIFO)")
        << Fault::Fifo << Target::NewFile
        << QStringLiteral("Cannot create file %1: it is a pipe (FIFO), not a regular file.");
    QTest::newRow("link to a file that does not exist")
        << Fault::DanglingLink << Target::NewFile
        << QStringLiteral("Cannot create file %1: it is a link to a file that does not exist.");
}

void TestFileFaults::saveFails() {
    QFETCH(Fault, fault);
    QFETCH(Target, target);
    QFETCH(QString, message);

    if (const std::string problem = MakeProjectFault(fault); !problem.empty()) {
        QSKIP(qPrintable(QStringLiteral("the fault cannot be made here: ") +
                         QString::fromStdString(problem)));
    }
    w_->Timer1Timer();  // start-up
    prompter_->scripted.fileNames.push_back(Q(ProjectFile()));
    w_->Load1->trigger();
    auto p = Probe();
    QCOMPARE(p.ProjectFileName(), Q(ProjectFile()));
    // The user edits the records: one OK in the editor that changed them.
    p.Document().SetRecords(EditedRecords());
    p.Document().SetChangeCount(1);
    const QByteArray before = ReadBytes(ProjectFile());
    QCOMPARE(before, QByteArray::fromStdString(JoinLines(DatedRecord(1))));
    const std::set<std::string> listing = Listing(project_);

    const fs::path chosen = SaveTarget(fault, target);
    prompter_->scripted.fileNames.push_back(Q(chosen));
    w_->Save1->trigger();

    // One box, the general error report, with the failure's text.
    QCOMPARE(prompter_->scripted.Texts(QStringLiteral("Save")).size(), 1);
    QCOMPARE(prompter_->boxes.size(), std::size_t{1});
    const auto& box = prompter_->boxes.front();
    QCOMPARE(box.caption, kTitle);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.text, WithPath(message, Q(fs::absolute(chosen))));

    // Nothing changed: the earlier file, the folder, the window's state.
    QCOMPARE(ReadBytes(ProjectFile()), before);
    QCOMPARE(Listing(project_), listing);
    QCOMPARE(p.ProjectFileName(), Q(ProjectFile()));
    QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <old.kmf>"));
    QCOMPARE(p.Document().ChangeCount(), 1);
    if (fault == Fault::LinkToReadOnlyFile || fault == Fault::DanglingLink) {
        QVERIFY(fs::is_symlink(chosen));
    }
    if (fault == Fault::Fifo) QVERIFY(fs::is_fifo(chosen));

    // Nor is anything of the records lost: once the fault is gone they save.
    faults_->Undo();
    QVERIFY(p.Document().Records() == EditedRecords());
    const fs::path elsewhere = fs::path(dir_->path().toStdString()) / "saved.kmf";
    prompter_->scripted.fileNames.push_back(Q(elsewhere));
    w_->Save1->trigger();
    QCOMPARE(prompter_->boxes.size(), std::size_t{1});
    QCOMPARE(ReadBytes(elsewhere), QByteArray::fromStdString(JoinLines(EditedRecords())));
    QCOMPARE(p.Document().ChangeCount(), 0);
    QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <saved.kmf>"));
}

void TestFileFaults::settingsAtCloseFail_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("failure");  // %1: the settings file's path

    const QString cannotCreate = QStringLiteral("Cannot create file %1.");
    QTest::newRow("read-only mount") << Fault::ReadOnlyMount << cannotCreate;
    QTest::newRow("folder is a regular file") << Fault::ThroughRegularFile << cannotCreate;
    QTest::newRow("full file system")
        << Fault::FullFileSystem << QStringLiteral("Stream write error.");
    QTest::newRow("settings file without write permission") << Fault::ReadOnlyFile << cannotCreate;
}

void TestFileFaults::settingsAtCloseFail() {
    QFETCH(Fault, fault);
    QFETCH(QString, failure);

    // The settings of an earlier run, which the fault must leave as they are.
    const std::vector<std::string> earlier = {"2", "*", "1", "F"};
    fs::path kept = exe_ / "k41.dat";
    std::string problem;
    if (fault == Fault::FullFileSystem) {
        problem =
            g_noMounts.empty() ? faults_->SmallFileSystem(exe_, kSmallFileSystemBytes) : g_noMounts;
    }
    if (problem.empty() && fault == Fault::ThroughRegularFile) {
        // The executable's "folder" is a file: the settings path runs through it.
        fs::remove(exe_);
        if (WriteLinesFile(exe_, earlier)) problem = "cannot write the file in the folder's place";
        kept = exe_;
    } else if (problem.empty() && WriteLinesFile(kept, earlier)) {
        problem = "cannot write the earlier settings";
    }
    if (problem.empty()) {
        switch (fault) {
            case Fault::ReadOnlyMount:
                problem = g_noMounts.empty() ? faults_->ReadOnlyMount(exe_) : g_noMounts;
                break;
            case Fault::ImmutableFolder:
                problem = faults_->Immutable(exe_);
                if (problem.empty() && !test::CannotCreateIn(exe_)) {
                    problem = "the immutable folder still takes new files";
                }
                break;
            case Fault::FullFileSystem:
                problem = test::FileFaults::FillUp(exe_ / "filler");
                break;
            case Fault::ReadOnlyFile: {
                std::error_code error;
                fs::permissions(kept, fs::perms::owner_read, fs::perm_options::replace, error);
                if (error) problem = "cannot take the write permission away: " + error.message();
                break;
            }
            default:
                break;
        }
    }
    if (!problem.empty()) {
        QSKIP(qPrintable(QStringLiteral("the fault cannot be made here: ") +
                         QString::fromStdString(problem)));
    }
    const QByteArray before = ReadBytes(kept);
    const std::set<std::string> listing =
        fault == Fault::ThroughRegularFile ? std::set<std::string>{} : Listing(exe_);

    // A running system on an open port: the close takes both phases.
    Probe().Document().SetRecords(DatedRecord(3));
    w_->Timer1Timer();
    w_->ActiveButtClick();
    w_->Timer1Timer();
    QCOMPARE(board_->Data(1), 4);
    QVERIFY(!w_->close());
    QCOMPARE(board_->Data(1), 0);  // relays off at once
    w_->Timer1Timer();             // the close again: settings, then the end

    QVERIFY(!w_->isVisible());
    QVERIFY(!port_->ActiveHW());  // the close completed: the driver is closed
    QCOMPARE(prompter_->boxes.size(), std::size_t{1});
    const auto& box = prompter_->boxes.front();
    const QString file = Q(exe_ / "k41.dat");
    QCOMPARE(box.caption, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.text, QStringLiteral("The settings could not be written to %1.\n\n%2")
                           .arg(QDir::toNativeSeparators(file), WithPath(failure, file)));
    QCOMPARE(ReadBytes(kept), before);
    if (fault != Fault::ThroughRegularFile) QCOMPARE(Listing(exe_), listing);
}

// A project edited by hand, which a text editor left with empty lines after its
// last record: they carry nothing, so the project loads as its records, runs
// without "Fatal error in time data." and saves back as whole records.
void TestFileFaults::handEditedProjectWithBlankLinesLoadsRunsAndSavesClean() {
    std::vector<std::string> records = DatedRecord(1);
    const auto second = DatedRecord(3);
    records.insert(records.end(), second.begin(), second.end());
    const fs::path edited = project_ / "edited.kmf";
    {
        QFile file(Q(edited));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(JoinLines(records)) + "\r\n\r\n");
    }
    w_->Timer1Timer();  // start-up
    prompter_->scripted.fileNames.push_back(Q(edited));
    w_->Load1->trigger();
    auto p = Probe();
    QCOMPARE(p.ProjectFileName(), Q(edited));
    QVERIFY(p.Document().Records() == records);

    w_->ActiveButtClick();
    for (int tick = 0; tick < 3; ++tick) {
        w_->Timer1Timer();
        QCoreApplication::processEvents();
    }
    QCOMPARE(prompter_->scripted.Texts(QStringLiteral("Error")), QStringList{});
    QCOMPARE(prompter_->boxes.size(), std::size_t{0});
    QCOMPARE(p.Active(), std::uint8_t{1});
    QCOMPARE(board_->Data(1), 1 | 4);  // relays 1 and 3 on

    const fs::path saved = project_ / "saved.kmf";
    prompter_->scripted.fileNames.push_back(Q(saved));
    w_->Save1->trigger();
    QCOMPARE(ReadBytes(saved), QByteArray::fromStdString(JoinLines(records)));
    QCOMPARE(prompter_->boxes.size(), std::size_t{0});
}

// The project's folder and the executable's take no new file (immutable, which
// stops root as well), but the project and the settings file in them may be
// written: the save and the close write them in place, with no box.
void TestFileFaults::filesInFoldersThatTakeNoNewFileAreWrittenInPlace() {
    const fs::path settings = exe_ / "k41.dat";
    std::string problem = MakeProjectFault(Fault::ImmutableFolder);
    if (problem.empty() && WriteLinesFile(settings, {"2", "*", "1", "F"})) {
        problem = "cannot write the earlier settings";
    }
    if (problem.empty()) problem = faults_->Immutable(exe_);
    if (!problem.empty()) {
        QSKIP(qPrintable(QStringLiteral("the fault cannot be made here: ") +
                         QString::fromStdString(problem)));
    }
    const auto inode = [](const fs::path& path) {
        struct stat status = {};
        stat(path.c_str(), &status);
        return status.st_ino;
    };
    const auto projectInode = inode(ProjectFile());
    const auto settingsInode = inode(settings);

    w_->Timer1Timer();  // start-up
    prompter_->scripted.fileNames.push_back(Q(ProjectFile()));
    w_->Load1->trigger();
    auto p = Probe();
    p.Document().SetRecords(EditedRecords());
    p.Document().SetChangeCount(1);
    prompter_->scripted.fileNames.push_back(Q(ProjectFile()));
    w_->Save1->trigger();
    QCOMPARE(prompter_->boxes.size(), std::size_t{0});
    QCOMPARE(ReadBytes(ProjectFile()), QByteArray::fromStdString(JoinLines(EditedRecords())));
    QCOMPARE(inode(ProjectFile()), projectInode);
    QCOMPARE(Listing(project_), std::set<std::string>{"old.kmf"});
    QCOMPARE(p.Document().ChangeCount(), 0);

    QVERIFY(!w_->close());  // relays off first
    w_->Timer1Timer();      // then the settings and the end
    QVERIFY(!w_->isVisible());
    QCOMPARE(prompter_->boxes.size(), std::size_t{0});
    QCOMPARE(ReadBytes(settings),
             QByteArray::fromStdString(JoinLines({"1", ProjectFile().string(), "3", "F"})));
    QCOMPARE(inode(settings), settingsInode);
    QCOMPARE(Listing(exe_), std::set<std::string>{"k41.dat"});
}

int main(int argc, char** argv) {
    // Before QApplication, while this is the only thread.
    g_noMounts = test::FileFaults::EnterMountNamespace();
    QApplication application(argc, argv);
    QApplication::setApplicationName(kTitle);  // as the program sets it
    TestFileFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "FileFaultsTest.moc"
