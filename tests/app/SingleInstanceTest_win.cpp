// The single-instance guard " 4100 " on Windows (a named mutex), with the real
// program started as processes on the offscreen platform, and the termination
// request Windows sends a program (QProcess::terminate: WM_CLOSE to its windows
// and its main thread) closing it the ordinary way.

#include <windows.h>

#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

#include "instance/SingleInstance.h"
#include "tests/support/Copies.h"

namespace {

using tav::test::kPatienceMs;
using tav::test::kRefusal;
using tav::test::WaitForRefusal;

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> runtime_;
    std::vector<std::unique_ptr<QProcess>> copies_;

    QProcess* Start() {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(runtime_->path());
        process->setProgram(QStringLiteral(TAV_SIM_PROGRAM));
        process->start();
        process->waitForStarted();
        copies_.push_back(std::move(process));
        return copies_.back().get();
    }

    void KillAll() { tav::test::KillAll(copies_); }

private slots:
    void init() {
        runtime_ = std::make_unique<QTemporaryDir>();
        QVERIFY(runtime_->isValid());
        QFile::setPermissions(runtime_->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime_->path().toUtf8());
    }

    void cleanup() {
        KillAll();
        runtime_.reset();
    }

    void copyStartedWhileTheNameIsHeldIsRefused() {
        tav::SingleInstance held(tav::kInstanceName);
        QVERIFY(!held.AlreadyRunning());
        QProcess* copy = Start();
        QCOMPARE(WaitForRefusal({copy}), 0);
        // A second guard in this process sees the name taken as well.
        QVERIFY(tav::SingleInstance(tav::kInstanceName).AlreadyRunning());
    }

    // A copy in another session (the service of tav4100-run in session 0)
    // holds the machine's name alone, and a copy of another account holds one
    // this account may not open: each keeps the window from driving the port.
    void copyOfAnotherSessionOrAccountIsSeen_data() {
        QTest::addColumn<bool>("openToNobody");
        QTest::newRow("another session") << false;
        QTest::newRow("another account") << true;
    }
    void copyOfAnotherSessionOrAccountIsSeen() {
        QFETCH(bool, openToNobody);
        SECURITY_DESCRIPTOR nobody = {};
        QVERIFY(InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION));
        // An empty access list: no one, this account included, may open it.
        ACL empty = {};
        QVERIFY(InitializeAcl(&empty, sizeof empty, ACL_REVISION));
        QVERIFY(SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE));
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, &nobody, FALSE};
        const std::string machine = std::string("Global\\") + tav::kInstanceName;
        HANDLE other = CreateMutexA(openToNobody ? &attributes : nullptr, TRUE, machine.c_str());
        QVERIFY(other != nullptr);
        QCOMPARE(GetLastError(), DWORD{ERROR_SUCCESS});
        if (openToNobody) {
            HANDLE again = CreateMutexA(nullptr, FALSE, machine.c_str());
            if (again != nullptr) {
                CloseHandle(again);
                CloseHandle(other);
                QSKIP("this system does not apply a mutex's access list (Wine)");
            }
        }
        const tav::SingleInstance guard(tav::kInstanceName);
        const bool running = guard.AlreadyRunning();
        const std::string problem = guard.Problem();
        CloseHandle(other);
        QVERIFY(running);
        QCOMPARE(problem, std::string());
        // Once that copy has gone, the name is this one's.
        QVERIFY(!tav::SingleInstance(tav::kInstanceName).AlreadyRunning());
    }

    void ofTwoCopiesExactlyOneRuns() {
        QProcess* first = Start();
        QProcess* second = Start();
        const int refused = WaitForRefusal({first, second});
        QVERIFY(refused >= 0);
        QProcess* running = refused == 0 ? second : first;
        QCOMPARE(running->state(), QProcess::Running);
        QVERIFY(!running->readAllStandardError().contains(kRefusal));
        QVERIFY(tav::SingleInstance(tav::kInstanceName).AlreadyRunning());
    }

    void killedCopyDoesNotBlockTheNextStart() {
        QProcess* first = Start();
        QProcess* second = Start();
        const int refused = WaitForRefusal({first, second});
        QVERIFY(refused >= 0);
        QProcess* running = refused == 0 ? second : first;
        running->kill();  // SIGKILL: nothing of the program's own runs
        QVERIFY(running->waitForFinished());
        QCOMPARE(running->exitStatus(), QProcess::CrashExit);
        KillAll();

        // The name is free again, for this process and for a new copy.
        QVERIFY(!tav::SingleInstance(tav::kInstanceName).AlreadyRunning());
        QProcess* third = Start();
        QProcess* fourth = Start();
        QVERIFY(WaitForRefusal({third, fourth}) >= 0);
    }

    void terminationRequestClosesInOrder() {
        QProcess* first = Start();
        QProcess* second = Start();
        const int refused = WaitForRefusal({first, second});
        QVERIFY(refused >= 0);
        QProcess* running = refused == 0 ? second : first;
        running->terminate();  // SIGTERM: the window closes as from its close box
        QVERIFY(running->waitForFinished(kPatienceMs));
        QCOMPARE(running->exitStatus(), QProcess::NormalExit);
        QCOMPARE(running->exitCode(), 0);
        KillAll();
        QVERIFY(!tav::SingleInstance(tav::kInstanceName).AlreadyRunning());
    }

    void releasedNameCanBeTakenAgain() {
        { tav::SingleInstance first(tav::kInstanceName); }
        tav::SingleInstance second(tav::kInstanceName);
        QVERIFY(!second.AlreadyRunning());
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "SingleInstanceTest_win.moc"
