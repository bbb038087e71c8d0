// The single-instance guard " 4100 ", with the real program started as
// processes on the offscreen platform. The guard holds for the user whatever
// the environment says, so copies are started with runtime folders of their
// own, with none, and with one that does not exist. Each test runs a copy of
// the program from a folder of its own, which is also where that copy's
// settings file goes at close. The tests run in namespaces of their own with
// an empty /tmp where the system gives them (to root, and to other users
// through a user namespace), so that nothing left in the machine's /tmp
// counts; the program is copied from the build wherever the build lies, /tmp
// included.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "instance/SingleInstance.h"
#include "tests/support/Copies.h"
#include "tests/support/Files.h"
#include "tests/support/Namespaces.h"

namespace {

using tav::test::kPatienceMs;
using tav::test::kRefusal;
using tav::test::WaitForRefusal;
constexpr int kPollMs = 20;

// How a copy's environment names its runtime folder.
enum class Runtime { Own, Other, Unset, Missing };
// What a copy does not share with the others: nothing, the network namespace
// (a service with a private network), or the lock folder in /tmp (a service
// with a private /tmp, or a container).
enum class Apart { Nothing, Network, Tmp };

// The user id that stands for someone else in the tests that need one.
constexpr uid_t kOtherUser = 65534;  // nobody

// Whether this process runs in a network and mount namespace of its own, with
// a /tmp of its own: then no copy of the program elsewhere on the machine (in
// another build tree, say) shares the guard with these tests, and nothing
// left in the machine's /tmp is seen. Set by main.
bool g_ownTmp = false;
// The same as root, who can also act as another user there.
bool g_apart = false;
// The program under test, opened before /tmp is replaced: a build under /tmp
// is out of sight afterwards.
int g_program = -1;

// What someone else takes of the user's guard before the user's program starts.
enum class Squat {
    Listener,   // binds the socket name and listens
    BoundOnly,  // binds the socket name and never listens
    FullQueue,  // binds the socket name with no room in its queue and fills it
    Folder,     // makes the lock folder /tmp/tav4100-<uid> first
    Both,       // the full queue and the folder
};

using tav::test::ReadBytes;

}  // namespace

Q_DECLARE_METATYPE(Runtime)
Q_DECLARE_METATYPE(Apart)
Q_DECLARE_METATYPE(Squat)

class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString program_;  // the copy of the program in dir_
    std::vector<std::unique_ptr<QTemporaryDir>> runtimes_;
    std::vector<std::unique_ptr<QProcess>> copies_;

    QString Path(const QString& name) const { return dir_->filePath(name); }

    QProcess* Start(Runtime runtime = Runtime::Own, const QString& boardLog = {},
                    Apart apart = Apart::Nothing) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("TAV4100_BOARD_LOG"));
        if (!boardLog.isEmpty()) environment.insert(QStringLiteral("TAV4100_BOARD_LOG"), boardLog);
        switch (runtime) {
            case Runtime::Own:
            case Runtime::Other: {
                // A runtime folder of its own, as a login session gives one.
                runtimes_.push_back(std::make_unique<QTemporaryDir>());
                const QString folder = runtimes_.back()->path();
                QFile::setPermissions(folder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
                break;
            }
            case Runtime::Unset:
                environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
                break;
            case Runtime::Missing:
                environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                                   Path(QStringLiteral("no-such-folder")));
                break;
        }
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(dir_->path());
        switch (apart) {
            case Apart::Nothing:
                process->setProgram(program_);
                break;
            case Apart::Network:
                process->setProgram(QStringLiteral("unshare"));
                process->setArguments({QStringLiteral("--net"), program_});
                break;
            case Apart::Tmp: {
                // An empty folder of the user's own in place of the lock folder.
                const std::vector<std::string> words = tav::test::InOwnNamespaces(false);
                QStringList arguments;
                for (std::size_t i = 1; i < words.size(); ++i) {
                    arguments << QString::fromStdString(words[i]);
                }
                process->setProgram(QString::fromStdString(words[0]));
                process->setArguments(arguments << program_);
                break;
            }
        }
        process->start();
        process->waitForStarted();
        copies_.push_back(std::move(process));
        return copies_.back().get();
    }

    // Waits until `copy` has said `text` on its error stream; everything it
    // said by then.
    QByteArray WaitForSaying(QProcess* copy, const QByteArray& text) {
        copy->setReadChannel(QProcess::StandardError);
        QByteArray said;
        QDeadlineTimer deadline(kPatienceMs);
        while (!said.contains(text) && !deadline.hasExpired() &&
               copy->state() == QProcess::Running) {
            copy->waitForReadyRead(kPollMs);
            said += copy->readAllStandardError();
        }
        return said + copy->readAllStandardError();
    }

    // Waits until the board log at `path` holds a line for which `done` is
    // true; false when it never did.
    template <typename Done>
    bool WaitForBoardLog(const QString& path, Done done) {
        QDeadlineTimer deadline(kPatienceMs);
        while (!deadline.hasExpired()) {
            if (done(ReadBytes(path).split('\n'))) return true;
            QTest::qWait(kPollMs);
        }
        return false;
    }

    void KillAll() { tav::test::KillAll(copies_); }

    // The name the guard binds in the abstract socket namespace.
    static std::string AbstractName(const std::string& name) {
        return std::string(1, '\0') + "tav4100/" + name + "/" + std::to_string(getuid());
    }
    // Binds and listens on `abstract` in this process: whether the name was free.
    static int BindAbstract(const std::string& abstract) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, abstract.data(), abstract.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract.size());
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            listen(fd, 1) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static QString LockFolder() { return QString::fromStdString(tav::test::LockFolder()); }
    // Without a /tmp of its own the test shares the machine's lock folder,
    // which someone else may have made.
    static void SkipWhenTheLockFolderIsNotOurs() {
        struct stat status = {};
        if (g_ownTmp || lstat(LockFolder().toLocal8Bit().constData(), &status) != 0) return;
        if (S_ISDIR(status.st_mode) && status.st_uid == getuid() && (status.st_mode & 077) == 0)
            return;
        QSKIP(
            "the machine's lock folder is not this user's, and the system gives this test "
            "no /tmp of its own (no user namespaces)");
    }

private slots:
    void initTestCase() {
        qRegisterMetaType<Runtime>();
        qRegisterMetaType<Squat>();
    }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        program_ = Path(QStringLiteral("tav4100-sim"));
        QVERIFY2(g_program >= 0, TAV_SIM_PROGRAM " cannot be opened");
        QVERIFY(QFile::copy(QStringLiteral("/proc/self/fd/%1").arg(g_program), program_));
        QVERIFY(QFile::setPermissions(program_,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void cleanup() {
        KillAll();
        runtimes_.clear();
        dir_.reset();
    }

    void copyStartedWhileTheNameIsHeldIsRefused_data() {
        QTest::addColumn<Runtime>("runtime");
        QTest::newRow("own runtime folder") << Runtime::Own;
        QTest::newRow("no runtime folder") << Runtime::Unset;
        QTest::newRow("missing runtime folder") << Runtime::Missing;
    }
    void copyStartedWhileTheNameIsHeldIsRefused() {
        QFETCH(Runtime, runtime);
        // This process has its own runtime folder, or none: the guard does not look.
        tav::SingleInstance held(tav::kInstanceName);
        QVERIFY(!held.AlreadyRunning());
        QProcess* copy = Start(runtime);
        QCOMPARE(WaitForRefusal({copy}), 0);
        // A second guard in this process sees the name taken as well.
        QVERIFY(tav::SingleInstance(tav::kInstanceName).AlreadyRunning());
    }

    void ofTwoCopiesExactlyOneRuns_data() {
        QTest::addColumn<Runtime>("first");
        QTest::addColumn<Runtime>("second");
        QTest::addColumn<Apart>("apart");  // of the second
        QTest::newRow("different runtime folders")
            << Runtime::Own << Runtime::Other << Apart::Nothing;
        QTest::newRow("first without") << Runtime::Unset << Runtime::Own << Apart::Nothing;
        QTest::newRow("second without") << Runtime::Own << Runtime::Unset << Apart::Nothing;
        QTest::newRow("both without") << Runtime::Unset << Runtime::Unset << Apart::Nothing;
        QTest::newRow("one names a missing folder")
            << Runtime::Missing << Runtime::Own << Apart::Nothing;
        // Each of the two holds alone keeps the second copy out.
        QTest::newRow("network namespace of its own")
            << Runtime::Own << Runtime::Own << Apart::Network;
        QTest::newRow("lock folder of its own") << Runtime::Own << Runtime::Unset << Apart::Tmp;
    }
    void ofTwoCopiesExactlyOneRuns() {
        QFETCH(Runtime, first);
        QFETCH(Runtime, second);
        QFETCH(Apart, apart);
        if (apart != Apart::Nothing &&
            (getuid() != 0 ||
             QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())) {
            QSKIP("needs root and unshare to give a copy a namespace of its own");
        }
        QProcess* one = Start(first);
        QProcess* other = Start(second, {}, apart);
        const int refused = WaitForRefusal({one, other});
        QVERIFY(refused >= 0);
        QProcess* running = refused == 0 ? other : one;
        QCOMPARE(running->state(), QProcess::Running);
        QVERIFY(!running->readAllStandardError().contains(kRefusal));
        QVERIFY(tav::SingleInstance(tav::kInstanceName).AlreadyRunning());
    }

    void killedCopyDoesNotBlockTheNextStart() {
        QProcess* first = Start(Runtime::Own);
        QProcess* second = Start(Runtime::Unset);
        const int refused = WaitForRefusal({first, second});
        QVERIFY(refused >= 0);
        QProcess* running = refused == 0 ? second : first;
        running->kill();  // SIGKILL: nothing of the program's own runs
        QVERIFY(running->waitForFinished());
        QCOMPARE(running->exitStatus(), QProcess::CrashExit);
        KillAll();

        // The name is free again, for this process and for new copies.
        QVERIFY(!tav::SingleInstance(tav::kInstanceName).AlreadyRunning());
        QProcess* third = Start(Runtime::Unset);
        QProcess* fourth = Start(Runtime::Other);
        QVERIFY(WaitForRefusal({third, fourth}) >= 0);
    }

    void terminationRequestClosesInOrder() {
        // A project whose one record holds relay 1 on from 2000 to 2088, run
        // in Timer mode and activated at start-up: once the start-up sequence
        // has run, the first pass puts 01 on LPT1.
        const QString project = Path(QStringLiteral("on.kmf"));
        {
            QFile file(project);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("1\r\n36526\r\n69000\r\n0\r\n0\r\n0000000\r\n0\r\n0\r\n0\r\n");
        }
        const QString settings = Path(QStringLiteral("k41.dat"));
        const QByteArray settingsLines = "1\r\n" + project.toLocal8Bit() + "\r\n2\r\nT\r\n";
        {
            QFile file(settings);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(settingsLines);
        }
        const QString log = Path(QStringLiteral("board.log"));
        QProcess* running = Start(Runtime::Unset, log);
        QVERIFY2(WaitForBoardLog(
                     log, [](const QList<QByteArray>& lines) { return lines.contains("0378 01"); }),
                 ReadBytes(log).constData());
        // Read at start-up; gone now, so that only the close can bring it back.
        QVERIFY(QFile::remove(settings));

        running->terminate();  // SIGTERM: the window closes as from its close box
        QVERIFY(running->waitForFinished(kPatienceMs));
        QCOMPARE(running->exitStatus(), QProcess::NormalExit);
        QCOMPARE(running->exitCode(), 0);

        // The close wrote the settings of the run into the program's folder...
        QCOMPARE(ReadBytes(settings), settingsLines);
        // ...and switched every relay off: 0 is the last byte the board got.
        QList<QByteArray> lines = ReadBytes(log).split('\n');
        while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines.back(), QByteArray("0378 00"));
        KillAll();
        QVERIFY(!tav::SingleInstance(tav::kInstanceName).AlreadyRunning());
    }

    void releasedNameCanBeTakenAgain() {
        SkipWhenTheLockFolderIsNotOurs();
        { tav::SingleInstance first(tav::kInstanceName); }
        tav::SingleInstance second(tav::kInstanceName);
        QVERIFY(!second.AlreadyRunning());
        QVERIFY2(second.Problem().empty(), second.Problem().c_str());
    }

    void guardUsesTheSocketName() {
        // The name the tests below take away from the guard is the one it binds.
        const std::string name = "socket-" + std::to_string(getpid());
        {
            tav::SingleInstance held(name);
            QVERIFY(!held.AlreadyRunning());
            QCOMPARE(BindAbstract(AbstractName(name)), -1);
        }
        const int fd = BindAbstract(AbstractName(name));
        QVERIFY(fd >= 0);
        // Held by this very user: that is a running copy.
        QVERIFY(tav::SingleInstance(name).AlreadyRunning());
        close(fd);
        QVERIFY(!tav::SingleInstance(name).AlreadyRunning());
    }

    void socketNameTakenByAnotherUserNeitherBlocksNorSplits() {
        if (getuid() != 0) QSKIP("needs root to act as another user");
        const std::string name = "squat-" + std::to_string(getpid());
        const std::string abstract = AbstractName(name);
        int ready[2];
        QCOMPARE(pipe(ready), 0);
        const pid_t squatter = fork();
        QVERIFY(squatter >= 0);
        if (squatter == 0) {
            // Someone else takes the user's name first.
            close(ready[0]);
            char ok = 0;
            if (setuid(kOtherUser) == 0 && BindAbstract(abstract) >= 0) ok = 1;
            [[maybe_unused]] const ssize_t ignored = write(ready[1], &ok, 1);
            if (ok) pause();
            _exit(0);
        }
        close(ready[1]);
        char ok = 0;
        QCOMPARE(read(ready[0], &ok, 1), ssize_t{1});
        close(ready[0]);
        const auto stop = qScopeGuard([squatter] {
            kill(squatter, SIGKILL);
            waitpid(squatter, nullptr, 0);
        });
        QCOMPARE(ok, char{1});

        tav::SingleInstance first(name);
        QVERIFY(!first.AlreadyRunning());  // not blocked
        QVERIFY(QString::fromStdString(first.Problem()).contains(QStringLiteral("another user")));
        // The lock file still keeps a second copy out.
        QVERIFY(tav::SingleInstance(name).AlreadyRunning());
    }

    // Another user takes what the guard uses before the user's program starts.
    // Only a holder that the system names as this very user is a running copy:
    // the program starts and says what it found, and a hold that someone else
    // did not take still keeps a second copy out. Where both are taken, every
    // copy says so: none runs without a word.
    void guardTakenByAnotherUserIsReportedNotObeyed_data() {
        QTest::addColumn<Squat>("squat");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("secondRefused");
        const QString cannotAsk = QStringLiteral(
            "the single-instance name is held by a process that cannot be asked who it is "
            "(it takes no connection), not a copy of this user's");
        const QString folder =
            QStringLiteral("the lock folder %1 is not the user's own").arg(LockFolder());
        const QString otherUser =
            QStringLiteral("the single-instance name is held by another user (user id %1)")
                .arg(kOtherUser);
        QTest::newRow("socket name, listening") << Squat::Listener << otherUser << true;
        QTest::newRow("socket name, full queue") << Squat::FullQueue << otherUser << true;
        QTest::newRow("socket name, not listening") << Squat::BoundOnly << cannotAsk << true;
        QTest::newRow("lock folder") << Squat::Folder << folder << true;
        QTest::newRow("socket name and lock folder")
            << Squat::Both << otherUser + QStringLiteral("; ") + folder << false;
    }
    void guardTakenByAnotherUserIsReportedNotObeyed() {
        QFETCH(Squat, squat);
        QFETCH(QString, problem);
        QFETCH(bool, secondRefused);
        if (!g_apart) QSKIP("needs root and namespaces of its own to act as another user");
        // The folder of the earlier tests goes: the other user comes first.
        QVERIFY(QDir(LockFolder()).removeRecursively());
        const std::string abstract = AbstractName(tav::kInstanceName);
        const std::string folder = LockFolder().toStdString();
        int ready[2];
        QCOMPARE(pipe(ready), 0);
        const pid_t squatter = fork();
        QVERIFY(squatter >= 0);
        if (squatter == 0) {
            close(ready[0]);
            char ok =
                setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0;
            if (ok && (squat == Squat::Folder || squat == Squat::Both)) {
                ok = mkdir(folder.c_str(), S_IRWXU) == 0;
            }
            int listener = -1;
            if (ok && squat != Squat::Folder) {
                const int backlog = squat == Squat::Listener ? 1 : 0;
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                listener = fd;
                sockaddr_un address = {};
                address.sun_family = AF_UNIX;
                std::memcpy(address.sun_path, abstract.data(), abstract.size());
                const auto length =
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract.size());
                ok = bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                     (squat == Squat::BoundOnly || listen(fd, backlog) == 0);
                // Connections of its own that it never takes, until no more fit.
                const bool fill = squat == Squat::FullQueue || squat == Squat::Both;
                for (int i = 0; ok && fill && i < 16; ++i) {
                    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    if (::connect(client, reinterpret_cast<const sockaddr*>(&address), length) == 0)
                        continue;
                    ok = errno == EAGAIN && i > 0;
                    break;
                }
            }
            [[maybe_unused]] const ssize_t ignored = write(ready[1], &ok, 1);
            // The listener takes every connection, so that anyone may ask it.
            while (ok && squat == Squat::Listener) {
                const int connection = accept(listener, nullptr, nullptr);
                if (connection >= 0) close(connection);
            }
            if (ok) pause();
            _exit(0);
        }
        close(ready[1]);
        char ok = 0;
        QCOMPARE(read(ready[0], &ok, 1), ssize_t{1});
        close(ready[0]);
        const auto stop = qScopeGuard([this, squatter] {
            KillAll();
            kill(squatter, SIGKILL);
            waitpid(squatter, nullptr, 0);
            QDir(LockFolder()).removeRecursively();
        });
        QVERIFY2(ok, "the other user cannot take the guard");

        {
            tav::SingleInstance first(tav::kInstanceName);
            QVERIFY(!first.AlreadyRunning());
            QCOMPARE(QString::fromStdString(first.Problem()), problem);
            QCOMPARE(tav::SingleInstance(tav::kInstanceName).AlreadyRunning(), secondRefused);
        }

        // The program itself: it starts and says what it found.
        const QByteArray said = QByteArrayLiteral("TAV4100: ") + problem.toUtf8() + '.';
        QProcess* first = Start(Runtime::Unset);
        const QByteArray firstSaid = WaitForSaying(first, said);
        QVERIFY2(firstSaid.contains(said), firstSaid.constData());
        QCOMPARE(first->state(), QProcess::Running);
        QProcess* second = Start(Runtime::Own);
        if (secondRefused) {
            QCOMPARE(WaitForRefusal({second}), 0);
        } else {
            const QByteArray secondSaid = WaitForSaying(second, said);
            QVERIFY2(secondSaid.contains(said), secondSaid.constData());
            QVERIFY(!secondSaid.contains(kRefusal));
            QCOMPARE(second->state(), QProcess::Running);
        }
        QCOMPARE(first->state(), QProcess::Running);
    }

    // Every refused copy leaves its connection in the running copy's queue,
    // which no one takes: once the queue is full, the running copy is still
    // known as the user's own, also to a copy that does not share its lock
    // folder.
    void runningCopyWithAFullQueueStillKeepsTheNextOut() {
        if (!g_apart) QSKIP("needs root and namespaces of its own");
        tav::SingleInstance held(tav::kInstanceName);
        QVERIFY(!held.AlreadyRunning());
        const std::string abstract = AbstractName(tav::kInstanceName);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, abstract.data(), abstract.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract.size());
        bool full = false;
        for (int i = 0; !full && i < 100'000; ++i) {
            const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            QVERIFY(client >= 0);
            const bool connected =
                ::connect(client, reinterpret_cast<const sockaddr*>(&address), length) == 0;
            full = !connected && errno == EAGAIN;
            QVERIFY(connected || full);
            close(client);
        }
        QVERIFY(full);
        QProcess* copy = Start(Runtime::Own, {}, Apart::Tmp);
        QCOMPARE(WaitForRefusal({copy}), 0);
    }

    // A lock folder that the group or others may enter or change is not
    // trusted: someone there could take the lock file away. The program then
    // says so, and the socket still keeps a second copy out.
    void lockFolderOpenToOthersIsNotTrusted_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("open to the group") << 0770;
        QTest::newRow("readable by the group") << 0750;
        QTest::newRow("writable by the group") << 0720;
        QTest::newRow("open to others") << 0707;
    }
    void lockFolderOpenToOthersIsNotTrusted() {
        QFETCH(int, mode);
        if (!g_ownTmp) QSKIP("needs a /tmp of its own, not to change the machine's lock folder");
        const std::string name = "folder-" + std::to_string(getpid());
        { QVERIFY(!tav::SingleInstance(name).AlreadyRunning()); }  // makes the folder
        const QByteArray folder = LockFolder().toLocal8Bit();
        QCOMPARE(chmod(folder.constData(), static_cast<mode_t>(mode)), 0);
        const auto restore = qScopeGuard([folder] { chmod(folder.constData(), 0700); });

        tav::SingleInstance first(name);
        QVERIFY(!first.AlreadyRunning());
        QCOMPARE(QString::fromStdString(first.Problem()),
                 QStringLiteral("the lock folder %1 is not the user's own").arg(LockFolder()));
        QVERIFY(tav::SingleInstance(name).AlreadyRunning());
    }

    void lockFileNotTheUsersOwnIsNotUsed_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic link") << QStringLiteral("link");
        QTest::newRow("open to others") << QStringLiteral("mode");
        QTest::newRow("owned by another user") << QStringLiteral("owner");
        QTest::newRow("a folder") << QStringLiteral("folder");
    }
    void lockFileNotTheUsersOwnIsNotUsed() {
        QFETCH(QString, kind);
        if (kind == QLatin1String("owner") && getuid() != 0)
            QSKIP("needs root to give a file away");
        SkipWhenTheLockFolderIsNotOurs();
        const std::string name = "file-" + std::to_string(getpid());
        // Made by a first guard, which also makes the folder.
        { QVERIFY(!tav::SingleInstance(name).AlreadyRunning()); }
        const QString lock = LockFolder() + QLatin1Char('/') + QString::fromStdString(name) +
                             QStringLiteral(".lock");
        const QString target = Path(QStringLiteral("target"));
        QVERIFY(QFile::remove(lock));
        const auto removeLock = qScopeGuard([lock] {
            QFile::remove(lock);
            QDir().rmdir(lock);
        });
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(target, lock));
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(lock));
        } else {
            QFile file(lock);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            if (kind == QLatin1String("mode")) {
                QCOMPARE(chmod(lock.toLocal8Bit().constData(), 0666), 0);
            } else {
                QCOMPARE(chown(lock.toLocal8Bit().constData(), kOtherUser, kOtherUser), 0);
            }
        }

        tav::SingleInstance first(name);
        QVERIFY(!first.AlreadyRunning());
        QVERIFY(QString::fromStdString(first.Problem()).contains(QStringLiteral("lock file")));
        QVERIFY(!QFile::exists(target));  // nothing was made through the link
        // The socket still keeps a second copy out.
        QVERIFY(tav::SingleInstance(name).AlreadyRunning());
    }
};

// A user namespace in which this process keeps its own user and group ids:
// where the system allows user namespaces, a user who is not root may make
// mount and network namespaces of its own in it.
bool UnshareAsUser() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER) != 0) return false;
    const auto put = [](const char* file, const std::string& text) {
        const int fd = open(file, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        return written;
    };
    return put("/proc/self/setgroups", "deny") &&
           put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

int main(int argc, char** argv) {
    // The program is reached through this descriptor once /tmp is replaced.
    g_program = open(TAV_SIM_PROGRAM, O_RDONLY | O_CLOEXEC);
    // Before anything starts a thread: a network namespace, so that the
    // abstract socket names are the tests' own, and a mount namespace with an
    // empty /tmp, so that the lock folders are.
    const bool root = geteuid() == 0;
    if ((root || UnshareAsUser()) && tav::test::EnterOwnNetwork().empty()) {
        g_ownTmp = tav::test::EnterOwnMountNamespace().empty() &&
                   mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
        if (!g_ownTmp) return 1;  // half apart: the tests would touch the machine's /tmp
    }
    g_apart = g_ownTmp && root;
    QCoreApplication application(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}
#include "SingleInstanceTest.moc"
