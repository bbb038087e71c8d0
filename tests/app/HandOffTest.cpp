// The hand-off of a project from a later copy of the program to the running
// one, on Qt's offscreen platform: the running copy's window (with its
// hand-off point) in this process, the later copy's side called from a thread
// of its own, as a second process would; on Linux also the real program,
// started as processes. The running copy loads a project handed over as Load
// does, after the same question when there are unsaved changes. On Linux the
// tests run in namespaces of their own with an empty /tmp (the guard's lock
// folder and the hand-off's socket are there), so that nothing of the
// machine's counts.

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <future>
#include <memory>

#include "app/ProjectHandOff.h"
#include "app/IOmodFM.h"
#include "app/Program.h"
#include "instance/HandOff.h"
#include "instance/SingleInstance.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/TextFile.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Records.h"
#include "tests/widgets/ScriptedPrompter.h"
#include "widgets/Window.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

using namespace tav;
using namespace std::chrono_literals;

namespace {

// An upper bound for a hand-off; the tests never wait it out unless
// something is broken.
constexpr std::chrono::milliseconds kPatience = 20s;
constexpr int kPatienceMs = 20'000;

const QString kLoadQuestion = QStringLiteral("Time/Rules have changed.\n\nSave?");

#ifndef _WIN32
// The program under test, opened before /tmp is replaced (a build under /tmp
// is out of sight afterwards), and whether this process has a /tmp of its own.
int g_program = -1;
bool g_ownTmp = false;
#endif

#ifndef _WIN32
QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<cannot read>";
    return file.readAll();
}
#endif

// The later copy's side, run beside the event loop as another process runs.
std::future<HandOverResult> HandOverLater(const std::string& name, const QString& path) {
    return std::async(std::launch::async, [name, path = path.toStdString()] {
        return HandOver(name, path, kPatience, kPatience);
    });
}

// Waits, the event loop running, until `future` has its result.
template <typename T>
bool Arrives(std::future<T>& future) {
    QDeadlineTimer deadline(kPatienceMs);
    while (future.wait_for(0ms) != std::future_status::ready) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(5);
    }
    return true;
}

// A running copy: the main window after its start-up sequence, with project
// `current` open, and its hand-off point under a name of its own.
struct RunningCopy {
    explicit RunningCopy(const QString& folder, const std::string& pointName)
        : board(std::make_shared<SimulatedBoard>()),
          port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {}),
          clock(test::ClockReading(2003, 12, 25, 12)),
          window(port, prompter, clock, Regional{},
                 SettingsFolders{ToPath(folder), ToPath(folder), false}),
          handOff(window, std::make_unique<HandOffPoint>(pointName)) {
        window.Timer1->stop();
        window.show();
    }
    void StartUp() { window.Timer1Timer(); }
    IOmodFMProbe Probe() { return IOmodFMProbe(window); }

    std::shared_ptr<SimulatedBoard> board;
    TPortIO port;
    test::ScriptedPrompter prompter;
    test::FakeClock clock;
    TIOmodFM window;
    ProjectHandOff handOff;
};

}  // namespace

class TestHandOff : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString current_, handed_;  // two projects with records of their own
    int names_ = 0;

    QString Path(const QString& name) const { return dir_->filePath(name); }
    // A name for the hand-off of one test, so that no two tests (of this run
    // or of another build's) share one.
    std::string NewName() {
        return "handoff-test-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
               std::to_string(++names_);
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        current_ = Path(QStringLiteral("current.kmf"));
        handed_ = Path(QStringLiteral("handed.kmf"));
        QVERIFY(!WriteLinesFile(ToPath(current_), test::DatedRecord(2)).has_value());
        QVERIFY(!WriteLinesFile(ToPath(handed_), test::DatedRecord(7)).has_value());
    }

    // The running copy takes the project, says so to the later copy (which
    // then ends with 0 whatever the user answers), comes to the front and
    // loads it as Load does: the question only when there are unsaved
    // changes; "Yes" saves them first (through the save dialog), "No" drops
    // them, "Cancel" keeps the current project and its changes.
    void handedProjectIsLoadedAsLoadDoes_data() {
        QTest::addColumn<bool>("unsaved");
        QTest::addColumn<int>("answer");  // Answer, when asked
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<bool>("saved");  // the changes are in current.kmf
        QTest::newRow("no unsaved changes: no question")
            << false << int(Answer::No) << true << false;
        QTest::newRow("unsaved, Yes: saved, then loaded")
            << true << int(Answer::Yes) << true << true;
        QTest::newRow("unsaved, No: loaded, not saved") << true << int(Answer::No) << true << false;
        QTest::newRow("unsaved, Cancel: kept") << true << int(Answer::Cancel) << false << false;
    }
    void handedProjectIsLoadedAsLoadDoes() {
        QFETCH(bool, unsaved);
        QFETCH(int, answer);
        QFETCH(bool, loaded);
        QFETCH(bool, saved);
        const std::string name = NewName();
        RunningCopy copy(dir_->path(), name);
        QVERIFY2(copy.handOff.Open(), copy.handOff.Problem().c_str());
        copy.StartUp();
        copy.window.OpenTheProjectFile(current_);
        QCOMPARE(copy.Probe().ProjectFileName(), current_);
        const RecordList changed = test::Join({test::DatedRecord(2), test::DatedRecord(3)});
        if (unsaved) {
            copy.Probe().Document().SetRecords(changed);
            copy.Probe().Document().SetChangeCount(1);
        }
        copy.prompter.answers.push_back(static_cast<Answer>(answer));
        copy.prompter.fileNames.push_back(current_);  // the save dialog's answer
        copy.window.showMinimized();

        auto result = HandOverLater(name, handed_);
        QVERIFY(Arrives(result));
        const HandOverResult handed = result.get();
        QVERIFY2(handed.taken, handed.problem.c_str());
        const QString expected = loaded ? handed_ : current_;
        QTRY_COMPARE_WITH_TIMEOUT(copy.Probe().ProjectFileName(), expected, kPatienceMs);
        // Settled: the hand-off does nothing more after a while.
        QTest::qWait(3 * int(ProjectHandOff::kRetryInterval.count()));
        QCOMPARE(copy.Probe().ProjectFileName(), expected);
        QCOMPARE(copy.Probe().Document().Records(), loaded ? test::DatedRecord(7) : changed);
        QCOMPARE(copy.prompter.Texts(QStringLiteral("Confirm")),
                 unsaved ? QStringList(kLoadQuestion) : QStringList());
        QCOMPARE(copy.prompter.Texts(QStringLiteral("Save")).size(), saved ? 1 : 0);
        const auto onDisk = ReadLinesFile(ToPath(current_));
        QVERIFY(onDisk.has_value());
        QCOMPARE(*onDisk, saved ? changed : test::DatedRecord(2));
        // The window came back from the task bar to the front.
        QVERIFY(!copy.window.isMinimized());
        // The next Load dialog offers the project that came, as after Load.
        if (loaded) QCOMPARE(copy.Probe().OpenDialogName(), handed_);
    }

    // A project that comes before the start-up sequence ran, or while a modal
    // window is open, is taken at once and loaded once the window can.
    void handedProjectWaitsForTheWindow_data() {
        QTest::addColumn<bool>("beforeStartUp");
        QTest::newRow("before the start-up sequence") << true;
        QTest::newRow("while a modal window is open") << false;
    }
    void handedProjectWaitsForTheWindow() {
        QFETCH(bool, beforeStartUp);
        const std::string name = NewName();
        RunningCopy copy(dir_->path(), name);
        QDialog modal(&copy.window);
        if (!beforeStartUp) {
            copy.StartUp();
            modal.setModal(true);
            modal.show();
            QTRY_VERIFY(QApplication::activeModalWidget() == &modal);
        }
        auto result = HandOverLater(name, handed_);
        QVERIFY(Arrives(result));
        QVERIFY2(result.get().taken, "not taken");
        QTest::qWait(3 * int(ProjectHandOff::kRetryInterval.count()));
        QCOMPARE(copy.Probe().ProjectFileName(), QString());
        if (beforeStartUp) {
            copy.StartUp();
        } else {
            modal.hide();
        }
        QTRY_COMPARE_WITH_TIMEOUT(copy.Probe().ProjectFileName(), handed_, kPatienceMs);
        QCOMPARE(copy.Probe().Document().Records(), test::DatedRecord(7));
    }

    // What the running copy does not take is said to the later copy, which
    // then ends with status 1 and says why below " 4100  is already running.":
    // a path that is not absolute, a copy that is closing, and no hand-off
    // point at all (the guard's holder takes no projects, or nothing runs).
    void refusalsAreSaid() {
        const std::string name = NewName();
        RunningCopy copy(dir_->path(), name);
        copy.StartUp();
        auto relative = HandOverLater(name, QStringLiteral("handed.kmf"));
        QVERIFY(Arrives(relative));
        HandOverResult result = relative.get();
        QVERIFY(!result.taken);
        QCOMPARE(result.problem, std::string("the project's path handed.kmf is not absolute"));

        copy.window.close();  // first phase: relays off, the close is asked again
        QVERIFY(copy.window.ClosingDown());
        auto closing = HandOverLater(name, handed_);
        QVERIFY(Arrives(closing));
        result = closing.get();
        QVERIFY(!result.taken);
        QCOMPARE(result.problem, std::string("the running copy is closing"));
        QCOMPARE(copy.Probe().ProjectFileName(), QString());
    }
    void noRunningCopy() {
        const auto started = std::chrono::steady_clock::now();
        const HandOffOutcome outcome = HandProjectOver(handed_, 500ms, kPatience, NewName());
        QCOMPARE(outcome.status, kProgramExitNotHandedOver);
        QCOMPARE(outcome.status, 1);
        QVERIFY2(outcome.why.startsWith(QStringLiteral("The project ") +
                                        QDir::toNativeSeparators(handed_) +
                                        QStringLiteral(" could not be handed to it: the running "
                                                       "copy cannot be reached")),
                 qPrintable(outcome.why));
        // It waited for a copy that took its guard a moment ago, not much longer.
        QVERIFY(std::chrono::steady_clock::now() - started < 10s);
    }

    // Another user's process cannot reach the running copy's end: the socket
    // lies in the user's own folder, closed to everyone else.
    void anotherUserCannotHandOver() {
#ifdef _WIN32
        QSKIP("on Windows the pipe's access list admits the user alone (not checked under Wine)");
#else
        if (!g_ownTmp || geteuid() != 0) QSKIP("needs root in namespaces of its own");
        const std::string name = NewName();
        RunningCopy copy(dir_->path(), name);
        QVERIFY2(copy.handOff.Open(), copy.handOff.Problem().c_str());
        copy.StartUp();
        const std::string socketPath = "/tmp/tav4100-0/" + name + ".handoff";
        struct stat status = {};
        QCOMPARE(::stat(socketPath.c_str(), &status), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // As user and group 65534 (nobody): a connection straight to the socket.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0) {
                ::_exit(2);
            }
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
            const int connected =
                ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            ::_exit(connected == 0 ? 0 : errno == EACCES ? 1 : 3);
        }
        QVERIFY(child > 0);
        int childStatus = 0;
        QCOMPARE(::waitpid(child, &childStatus, 0), child);
        QVERIFY(WIFEXITED(childStatus));
        QCOMPARE(WEXITSTATUS(childStatus), 1);  // refused by the system: EACCES
        QTest::qWait(3 * int(ProjectHandOff::kRetryInterval.count()));
        QCOMPARE(copy.Probe().ProjectFileName(), QString());
#endif
    }

    // The real program: a copy runs with one project (past its start-up); a later copy started
    // with a file that does not exist ends with 2 and says so, and the running
    // copy keeps its project; a later copy started with another project ends
    // with 0, and the running copy has it open (its settings file, written at
    // the close, names it).
    void realProgram() {
#ifdef _WIN32
        QSKIP("the real program's hand-off on Windows is tested by the installer's test");
#else
        if (!g_ownTmp) QSKIP("no namespaces of its own here: the guard would be the machine's");
        const QString program = Path(QStringLiteral("tav4100-sim"));
        QVERIFY2(g_program >= 0, TAV_SIM_PROGRAM " cannot be opened");
        QVERIFY(QFile::copy(QStringLiteral("/proc/self/fd/%1").arg(g_program), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        // A project whose one record holds relay 1 on from 2000 to 2088, run
        // in Timer mode and activated at start-up (the settings file says so):
        // once the start-up sequence has run, the first pass puts 01 on LPT1.
        const QString on = Path(QStringLiteral("on.kmf"));
        QVERIFY(!WriteLinesFile(ToPath(on), test::Record("1", "36526", "69000")).has_value());
        {
            QFile settings(Path(QStringLiteral("k41.dat")));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write("1\r\n" + on.toUtf8() + "\r\n2\r\nT\r\n");
        }
        const QString log = Path(QStringLiteral("board.log"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("TAV4100_BOARD_LOG"), log);
        const auto start = [&](QProcess& process, const QStringList& arguments) {
            process.setProcessEnvironment(environment);
            process.setWorkingDirectory(dir_->path());
            process.start(program, arguments);
            return process.waitForStarted();
        };
        QProcess running;
        QVERIFY(start(running, {}));
        const auto stopRunning = qScopeGuard([&] {
            running.kill();
            running.waitForFinished();
        });
        QDeadlineTimer startedUp(kPatienceMs);
        while (!ReadBytes(log).split('\n').contains("0378 01") && !startedUp.hasExpired()) {
            QTest::qWait(20);
        }
        QVERIFY2(ReadBytes(log).split('\n').contains("0378 01"), ReadBytes(log).constData());

        QProcess missing;
        QVERIFY(start(missing, {Path(QStringLiteral("no-such.kmf"))}));
        QVERIFY(missing.waitForFinished(kPatienceMs));
        QCOMPARE(missing.exitCode(), 2);
        QVERIFY2(missing.readAllStandardError().contains("no-such.kmf does not exist."), "");

        QProcess later;
        QVERIFY(start(later, {QStringLiteral("handed.kmf")}));  // relative: made absolute
        QVERIFY(later.waitForFinished(kPatienceMs));
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        const QByteArray said = later.readAllStandardError();
        QVERIFY2(later.exitCode() == 0, said.constData());
        QVERIFY2(!said.contains("already running"), said.constData());

        // The close writes the settings with the project open then.
        ::kill(static_cast<pid_t>(running.processId()), SIGTERM);
        QVERIFY(running.waitForFinished(kPatienceMs));
        QFile settings(Path(QStringLiteral("k41.dat")));
        QVERIFY2(settings.open(QIODevice::ReadOnly), running.readAllStandardError().constData());
        const QList<QByteArray> lines = settings.readAll().split('\n');
        QVERIFY(lines.size() > 1);
        QCOMPARE(lines[1].trimmed(), handed_.toUtf8());
#endif
    }

    // A later copy whose running copy takes no projects (the guard held, no
    // hand-off point) says " 4100  is already running." and why the project
    // was not handed over, and shows it in the box.
    void realProgramWithoutHandOffPoint() {
#ifdef _WIN32
        QSKIP("the real program's hand-off on Windows is tested by the installer's test");
#else
        if (!g_ownTmp) QSKIP("no namespaces of its own here: the guard would be the machine's");
        const QString program = Path(QStringLiteral("tav4100-sim"));
        QVERIFY(QFile::copy(QStringLiteral("/proc/self/fd/%1").arg(g_program), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));
        const SingleInstance guard(kInstanceName);
        QVERIFY(!guard.AlreadyRunning());
        QProcess later;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        later.setProcessEnvironment(environment);
        later.start(program, {handed_});
        QVERIFY(later.waitForStarted());
        const auto stop = qScopeGuard([&] {
            later.kill();
            later.waitForFinished();
        });
        // It waits for the box to be closed: what it said is read meanwhile.
        QByteArray said;
        QDeadlineTimer deadline(60'000);
        while (!said.contains("could not be handed to it") && !deadline.hasExpired() &&
               later.state() == QProcess::Running) {
            later.waitForReadyRead(20);
            said += later.readAllStandardError();
        }
        QVERIFY2(said.contains(QByteArray(kAlreadyRunningText) + '\n'), said.constData());
        QVERIFY2(said.contains("tav4100-sim: The project " + handed_.toUtf8() +
                               " could not be handed to it: the running copy cannot be reached"),
                 said.constData());
        QCOMPARE(later.state(), QProcess::Running);  // the box is up
#endif
    }
};

int main(int argc, char** argv) {
#ifndef _WIN32
    g_program = open(TAV_SIM_PROGRAM, O_RDONLY | O_CLOEXEC);
    // Before anything starts a thread: a mount namespace with an empty /tmp
    // (and a network namespace, for the guard's abstract socket), as root.
    if (geteuid() == 0 && unshare(CLONE_NEWNET | CLONE_NEWNS) == 0) {
        g_ownTmp = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
        if (!g_ownTmp) return 1;  // half apart: the tests would touch the machine's /tmp
    }
#endif
    QApplication application(argc, argv);
    TestHandOff test;
    return QTest::qExec(&test, argc, argv);
}
#include "HandOffTest.moc"
