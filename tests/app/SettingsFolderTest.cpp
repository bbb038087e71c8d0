// Where the program keeps "k41.dat", and where its project file dialogs start.
// One file, read and written in one place whatever the current directory: a
// copy run from a folder it can write keeps it in that folder, an installed
// copy, whose folder it cannot write, in the user's configuration folder. The configuration and
// home folders are pointed at a temporary folder for every test.

#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/IOmodFM.h"
#include "app/Program.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/TextFile.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/support/Records.h"
#include "tests/widgets/ScriptedPrompter.h"
#include "widgets/Window.h"

using namespace tav;

namespace {

const DateTime kNow = test::ClockReading(2003, 12, 25, 12);

using tav::test::ReadBytes;
using tav::test::WriteBytes;

// How the executable's folder is in a row of the tables below.
enum class ExeFolder { Writable, Missing, ProcFs, ClosedByMode };

}  // namespace

Q_DECLARE_METATYPE(ExeFolder)

class TestSettingsFolder : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString savedCurrent_;
    QByteArray savedConfigHome_;
    QByteArray savedHome_;

    QString Path(const QString& name) const { return dir_->filePath(name); }
    QString ConfigFolder() const { return Path(QStringLiteral("config/TAV4100")); }
    QString StartFolder() const { return Path(QStringLiteral("start")); }

    // The executable's folder of a row; empty when the row cannot be set up here.
    QString MakeExeFolder(ExeFolder kind) {
        switch (kind) {
            case ExeFolder::Writable: {
                const QString folder = Path(QStringLiteral("exe"));
                return QDir().mkpath(folder) ? folder : QString();
            }
            case ExeFolder::Missing:
                return Path(QStringLiteral("no-such-folder"));
            case ExeFolder::ProcFs:
                // No one makes files there, root included.
                return QStringLiteral("/proc");
            case ExeFolder::ClosedByMode: {
                const QString folder = Path(QStringLiteral("read-only"));
                if (!QDir().mkpath(folder)) return {};
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther);
                return folder;
            }
        }
        return {};
    }

private slots:
    void initTestCase() { qRegisterMetaType<ExeFolder>(); }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir().mkpath(StartFolder()));
        savedCurrent_ = QDir::currentPath();
        savedConfigHome_ = qgetenv("XDG_CONFIG_HOME");
        savedHome_ = qgetenv("HOME");
        qputenv("XDG_CONFIG_HOME", Path(QStringLiteral("config")).toLocal8Bit());
        qputenv("HOME", Path(QStringLiteral("home")).toLocal8Bit());
    }

    void cleanup() {
        QDir::setCurrent(savedCurrent_);
        qputenv("XDG_CONFIG_HOME", savedConfigHome_);
        qputenv("HOME", savedHome_);
        // Folders closed by their mode are opened again, so that they can be removed.
        for (const QString& folder : {QStringLiteral("read-only"), QStringLiteral("bin")}) {
            QFile::setPermissions(Path(folder),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        dir_.reset();
    }

    void foldersByExecutableFolder_data() {
        QTest::addColumn<ExeFolder>("exe");
        QTest::addColumn<bool>("namedInstalled");  // the folder is the install rules' own
        QTest::addColumn<bool>("installed");
        QTest::newRow("writable: as always") << ExeFolder::Writable << false << false;
        QTest::newRow("missing: configuration folder") << ExeFolder::Missing << false << true;
        QTest::newRow("cannot take files: configuration folder")
            << ExeFolder::ProcFs << false << true;
        // Root writes into a folder whatever its mode says: the folder is
        // tried, not judged by its mode.
        QTest::newRow("closed by its mode") << ExeFolder::ClosedByMode << false << (geteuid() != 0);
        // Root can write /usr/bin too; an installed copy is installed all the same.
        QTest::newRow("the install folder, writable: configuration folder")
            << ExeFolder::Writable << true << true;
    }
    void foldersByExecutableFolder() {
        QFETCH(ExeFolder, exe);
        QFETCH(bool, installed);
        const QString exeFolder = MakeExeFolder(exe);
        QVERIFY(!exeFolder.isEmpty());
        QFETCH(bool, namedInstalled);
        QVERIFY(QDir::setCurrent(StartFolder()));
        const SettingsFolders folders = ChooseSettingsFolders(
            exeFolder, namedInstalled ? exeFolder : Path(QStringLiteral("usr/bin")));
        if (installed) {
            QCOMPARE(FromPath(folders.startUp), ConfigFolder());
            QCOMPARE(FromPath(folders.atClose), ConfigFolder());
            QVERIFY(!folders.makeCurrentAtClose);
            QVERIFY(QFileInfo(ConfigFolder()).isDir());  // made, ready for the close
        } else {
            QCOMPARE(FromPath(folders.startUp), exeFolder);
            QCOMPARE(FromPath(folders.atClose), exeFolder);
            QVERIFY(folders.makeCurrentAtClose);
            QVERIFY(!QFileInfo::exists(ConfigFolder()));
        }
        // Trying the folder leaves nothing behind in it.
        if (QFileInfo(exeFolder).isDir() && exe != ExeFolder::ProcFs) {
            QCOMPARE(
                QDir(exeFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList());
        }
    }

    // The whole run of the window, started from another folder: start-up reads
    // the file that the close writes; the current directory's file and the
    // other place's are left alone.
    void windowReadsAndWritesTheSameFile_data() {
        QTest::addColumn<ExeFolder>("exe");
        QTest::newRow("run from its own folder") << ExeFolder::Writable;
        QTest::newRow("installed") << ExeFolder::ProcFs;
    }
    void windowReadsAndWritesTheSameFile() {
        QFETCH(ExeFolder, exe);
        const QString exeFolder = MakeExeFolder(exe);
        const bool installed = exe != ExeFolder::Writable;
        QVERIFY(QDir().mkpath(ConfigFolder()));
        // Different files: which one start-up used shows in the port and the mode.
        QVERIFY(WriteBytes(StartFolder() + QStringLiteral("/k41.dat"), "2\r\n*\r\n1\r\nF\r\n"));
        QVERIFY(WriteBytes(ConfigFolder() + QStringLiteral("/k41.dat"), "3\r\n*\r\n2\r\nF\r\n"));
        if (!installed) {
            QVERIFY(WriteBytes(exeFolder + QStringLiteral("/k41.dat"), "3\r\n*\r\n1\r\nT\r\n"));
        }
        const QString settingsFolder = installed ? ConfigFolder() : exeFolder;
        const QByteArray expected = installed ? "3\r\n*\r\n2\r\nF\r\n" : "3\r\n*\r\n1\r\nT\r\n";
        const QStringList others =
            installed ? QStringList{StartFolder()} : QStringList{StartFolder(), ConfigFolder()};
        QList<QByteArray> othersBefore;
        for (const QString& other : others) {
            othersBefore.append(ReadBytes(other + QStringLiteral("/k41.dat")));
        }
        QVERIFY(QDir::setCurrent(StartFolder()));

        auto board = std::make_shared<SimulatedBoard>();
        TPortIO port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
        test::ScriptedPrompter prompter;
        test::FakeClock clock(kNow);
        {
            TIOmodFM window(port, prompter, clock, Regional{}, ChooseSettingsFolders(exeFolder));
            window.Timer1->stop();
            window.show();
            window.Timer1Timer();  // start-up
            QCOMPARE(port.LPTNumber(), 3);
            QCOMPARE(IOmodFMProbe(window).Mode(), installed ? 2 : 1);
            QCOMPARE(window.AutoStart1->isChecked(), !installed);
            QVERIFY(QFile::remove(settingsFolder + QStringLiteral("/k41.dat")));
            // Two phases with the port open: the first switches off, the tick closes.
            window.close();
            window.Timer1Timer();
            QVERIFY(!window.isVisible());
        }
        QVERIFY(prompter.shown.empty());  // no error box at close
        QCOMPARE(ReadBytes(settingsFolder + QStringLiteral("/k41.dat")), expected);
        for (qsizetype i = 0; i < others.size(); ++i) {
            QCOMPARE(ReadBytes(others[i] + QStringLiteral("/k41.dat")), othersBefore[i]);
        }
        if (!installed) QCOMPARE(QDir::currentPath(), exeFolder);
    }

    // The Load and Save dialogs start in the current project's folder, else in
    // the documents folder, else in the home folder; never in the process's
    // current directory, which stands for the program's own folder here.
    void dialogsStartInTheProjectOrDocumentsFolder_data() {
        QTest::addColumn<bool>("project");
        QTest::addColumn<bool>("documents");
        QTest::addColumn<QString>("expected");  // relative to the test's folder
        QTest::newRow("project") << true << true << QStringLiteral("projects");
        QTest::newRow("no project") << false << true << QStringLiteral("home/Documents");
        QTest::newRow("no project, no documents folder")
            << false << false << QStringLiteral("home");
    }
    void dialogsStartInTheProjectOrDocumentsFolder() {
        QFETCH(bool, project);
        QFETCH(bool, documents);
        QFETCH(QString, expected);
        const QString programFolder = Path(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(programFolder));
        QVERIFY(QDir::setCurrent(programFolder));
        QVERIFY(QDir().mkpath(Path(QStringLiteral("home"))));
        if (documents) QVERIFY(QDir().mkpath(Path(QStringLiteral("home/Documents"))));
        QVERIFY(QDir().mkpath(Path(QStringLiteral("projects"))));
        const QString projectFile = Path(QStringLiteral("projects/plan.kmf"));
        QVERIFY(!WriteLinesFile(ToPath(projectFile), test::DatedRecord(1)).has_value());

        auto board = std::make_shared<SimulatedBoard>();
        TPortIO port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
        test::ScriptedPrompter prompter;
        test::FakeClock clock(kNow);
        TIOmodFM window(port, prompter, clock, Regional{},
                        SettingsFolders{ToPath(StartFolder()), ToPath(StartFolder()), false});
        window.Timer1->stop();
        window.Timer1Timer();  // start-up
        if (project) window.OpenTheProjectFile(projectFile);
        QCOMPARE(IOmodFMProbe(window).ProjectFileName(), project ? projectFile : QString());

        window.Load1Click();  // cancelled
        window.Save1Click();  // cancelled
        QCOMPARE(prompter.shown.size(), std::size_t{2});
        for (const auto& shown : prompter.shown) {
            QCOMPARE(shown.folder, Path(expected));
            QVERIFY(shown.folder != programFolder);
        }
    }

    // The real program, started from another folder: installed in a folder
    // that it cannot write, it starts from the configuration folder's file and
    // writes it back there at close; run from a folder of its own, it does the
    // same with the file beside it.
    void realProgramReadsAndWritesOneFile_data() {
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed") << true;
        QTest::newRow("run from its own folder") << false;
    }
    void realProgramReadsAndWritesOneFile() {
        QFETCH(bool, installed);
        const bool root = geteuid() == 0;
        if (installed && root &&
            QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
            QSKIP("root writes into any folder; needs unshare for a read-only mount");
        }
        const QString bin = Path(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString program = bin + QStringLiteral("/tav4100-sim");
        QVERIFY(QFile::copy(QStringLiteral(TAV_SIM_PROGRAM), program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner));

        // Relay 1 on all this century, activated at start-up: the first pass
        // shows on the board which port the settings chose.
        const QString project = Path(QStringLiteral("on.kmf"));
        QVERIFY(WriteBytes(project, "1\r\n36526\r\n69000\r\n0\r\n0\r\n0000000\r\n0\r\n0\r\n0\r\n"));
        const QByteArray settingsLines = "3\r\n" + project.toLocal8Bit() + "\r\n2\r\nT\r\n";
        const QByteArray otherLines = "2\r\n" + project.toLocal8Bit() + "\r\n2\r\nT\r\n";
        const QString settingsFolder = installed ? ConfigFolder() : bin;
        QVERIFY(QDir().mkpath(ConfigFolder()));
        QVERIFY(WriteBytes(settingsFolder + QStringLiteral("/k41.dat"), settingsLines));
        QVERIFY(WriteBytes(StartFolder() + QStringLiteral("/k41.dat"), otherLines));
        if (!installed)
            QVERIFY(WriteBytes(ConfigFolder() + QStringLiteral("/k41.dat"), otherLines));
        const QString log = Path(QStringLiteral("board.log"));

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
        environment.insert(QStringLiteral("TAV4100_BOARD_LOG"), log);
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(StartFolder());
        if (root && !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()) {
            // Apart from the copies other suites run for the same user: a
            // network namespace (the guard's name) and a lock folder of its
            // own. Installed, a read-only mount keeps root out of the
            // program's folder as well.
            const QString readOnly = installed ? QStringLiteral(
                                                     "mount --bind \"$0\" \"$0\" && "
                                                     "mount -o remount,bind,ro \"$0\" && ")
                                               : QString();
            process.setProgram(QStringLiteral("unshare"));
            process.setArguments(
                {QStringLiteral("--net"), QStringLiteral("--mount"),
                 QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
                 QStringLiteral("-c"),
                 QStringLiteral("d=/tmp/tav4100-$(id -u) && mkdir -p \"$d\" && "
                                "mount -t tmpfs -o \"mode=0700,uid=$(id -u)\" tmpfs \"$d\" && ") +
                     readOnly + QStringLiteral("exec \"$0/tav4100-sim\""),
                 bin});
        } else {
            if (installed) QVERIFY(QFile::setPermissions(bin, QFile::ReadOwner | QFile::ExeOwner));
            process.setProgram(program);
        }
        process.start();
        QVERIFY(process.waitForStarted());
        const auto stop = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished();
        });
        // LPT3, as the settings folder's file says (the current directory's
        // says LPT2).
        QDeadlineTimer deadline(30'000);
        while (!ReadBytes(log).contains("03bc 01") && !deadline.hasExpired() &&
               process.state() == QProcess::Running) {
            QTest::qWait(20);
        }
        QVERIFY2(ReadBytes(log).contains("03bc 01"),
                 (ReadBytes(log) + process.readAllStandardError()).constData());
        QVERIFY(QFile::remove(settingsFolder + QStringLiteral("/k41.dat")));

        process.terminate();
        QVERIFY(process.waitForFinished(30'000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(ReadBytes(settingsFolder + QStringLiteral("/k41.dat")), settingsLines);
        QCOMPARE(ReadBytes(StartFolder() + QStringLiteral("/k41.dat")), otherLines);
        if (installed) {
            QVERIFY(!QFile::exists(bin + QStringLiteral("/k41.dat")));
        } else {
            QCOMPARE(ReadBytes(ConfigFolder() + QStringLiteral("/k41.dat")), otherLines);
        }
        QFile::setPermissions(bin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void offeredName_data() {
        QTest::addColumn<QString>("lastChosen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing chosen yet") << QStringLiteral("*.kmf") << QStringLiteral("*.kmf");
        QTest::newRow("empty") << QString() << QStringLiteral("*.kmf");
        QTest::newRow("chosen in the start folder")
            << QStringLiteral("/p/plan.kmf") << QStringLiteral("plan.kmf");
        // Offering it would name a file of that name in the start folder.
        QTest::newRow("chosen in another folder")
            << QStringLiteral("/q/plan.kmf") << QStringLiteral("*.kmf");
    }
    void offeredName() {
        QFETCH(QString, lastChosen);
        QFETCH(QString, expected);
        QCOMPARE(OfferedFileName(lastChosen, QStringLiteral("/p"), QStringLiteral("*.kmf")),
                 expected);
    }
};

QTEST_MAIN(TestSettingsFolder)
#include "SettingsFolderTest.moc"
