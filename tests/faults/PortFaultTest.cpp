// The main window on the ppdev back end whose ports fail in the ways real ones
// do. A port stops taking writes while the schedule runs, as when a USB
// adapter is pulled out: the program goes on running and scheduling, every
// later write is still tried, the port panel turns red with the reason as its
// tooltip, and it turns back once a write goes through again; the close still
// completes. A port that is missing, forbidden or held by another program
// shows only when it is the one selected, and never freezes the window.

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/IOmodFM.h"
#include "app/StatusBar.h"
#include "port/LinuxBackend.h"
#include "port/PortIO.h"
#include "port/dialog/PortFm.h"
#include "schedule/NumberText.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Records.h"
#include "tests/widgets/ScriptedPrompter.h"
#include "widgets/SpinEdit.h"

using namespace tav;

namespace {

namespace fs = std::filesystem;

constexpr int kFirstFd = 7;  // /dev/parportN opens as kFirstFd + N
const DateTime kNow = test::ClockReading(2003, 12, 25, 12);
const DateTime kAfterOff = test::ClockReading(2003, 12, 26, 9);

// Up to three parallel ports. By default only /dev/parport0 at 0x378 is
// there; data writes fail with `failure` while it is not 0. A port that
// another program holds makes a claim wait until `FreeAll`, as the kernel's
// does.
struct Kernel {
    std::mutex mutex;
    std::condition_variable changed;
    std::array<int, 3> openResult = {0, -ENOENT, -ENOENT};  // 0: it opens
    std::array<const char*, 3> baseAddr = {"888\t1912\n", "632\t1656\n", "956\n"};
    std::array<bool, 3> heldByOther = {false, false, false};
    int failure = 0;  // -errno, or 0
    struct Write {
        std::uint8_t value;
        bool failed;
    };
    std::vector<Write> writes;
    bool released = false;
    int claims = 0;   // claims held now
    int open = 0;     // descriptors open now
    int waiting = 0;  // claims waiting for a port

    void FreeAll() {
        std::lock_guard lock(mutex);
        heldByOther = {false, false, false};
        changed.notify_all();
    }
    void WaitUntilIdle() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting == 0 && open == 0; });
    }
};

class FakePpdev final : public PpdevSystem {
public:
    explicit FakePpdev(std::shared_ptr<Kernel> kernel) : kernel_(std::move(kernel)) {}

    int Open(const std::string& path) override {
        std::lock_guard lock(kernel_->mutex);
        for (int n = 0; n < 3; ++n) {
            if (path != LinuxBackend::DevicePath(n)) continue;
            if (kernel_->openResult[n] != 0) return kernel_->openResult[n];
            ++kernel_->open;
            return kFirstFd + n;
        }
        return -ENOENT;
    }
    int Ioctl(int fd, Control control, std::uint8_t value) override {
        std::unique_lock lock(kernel_->mutex);
        const int n = fd - kFirstFd;
        switch (control) {
            case Control::Claim:
                ++kernel_->waiting;
                kernel_->changed.notify_all();  // for a test that waits for a waiting claim
                kernel_->changed.wait(lock, [&] { return !kernel_->heldByOther[n]; });
                --kernel_->waiting;
                ++kernel_->claims;
                kernel_->changed.notify_all();
                return 0;
            case Control::Release:
                kernel_->released = true;
                --kernel_->claims;
                return 0;
            case Control::WriteData:
                kernel_->writes.push_back({value, kernel_->failure != 0});
                return kernel_->failure;
            default:
                return 0;
        }
    }
    void Close(int) override {
        std::lock_guard lock(kernel_->mutex);
        --kernel_->open;
        kernel_->changed.notify_all();
    }
    std::optional<std::string> ReadFile(const std::string& path) override {
        std::lock_guard lock(kernel_->mutex);
        for (int n = 0; n < 3; ++n) {
            if (path == LinuxBackend::BaseAddressPath(n)) return std::string(kernel_->baseAddr[n]);
        }
        return std::nullopt;
    }

private:
    std::shared_ptr<Kernel> kernel_;
};

// Relay `relay` on from 24 December 2003 18:00 to 26 December 2003 08:30,
// pulsing `toggleOn` and `toggleOff` seconds ("0": steady).
std::vector<std::string> Record(int relay, const std::string& toggleOn,
                                const std::string& toggleOff) {
    return test::DatedRecord(relay, toggleOn, toggleOff);
}

constexpr int kSteadyBit = 1 << 4;  // relay 5
constexpr int kPulseBit = 1 << 1;   // relay 2: on for two passes, off for one

// The output byte after pass n since activation.
int ExpectedAfterPass(int n) {
    return kSteadyBit | (n % 3 == 2 ? 0 : kPulseBit);
}
bool SwitchesInPass(int n) {
    return n == 0 || n % 3 != 1;
}

}  // namespace

class TestPortFault : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<Kernel> kernel_;
    std::unique_ptr<TPortIO> port_;
    std::unique_ptr<test::ScriptedPrompter> prompter_;
    std::unique_ptr<test::FakeClock> clock_;
    std::unique_ptr<TIOmodFM> w_;
    int passes_ = 0;

    IOmodFMProbe Probe() { return IOmodFMProbe(*w_); }
    QLabel* PortPanel() { return w_->StatusBar1->Panel(0); }
    QString MessagePanel() { return w_->StatusBar1->Panel(1)->text(); }
    // The window on a fresh port whose claims are waited for `claimGrace`
    // before they are left to wait in the background; a free port's claim
    // comes back long before a minute is over.
    void Build(std::chrono::milliseconds claimGrace = std::chrono::minutes(1)) {
        w_.reset();
        port_ = std::make_unique<TPortIO>(
            std::make_unique<LinuxBackend>(std::make_unique<FakePpdev>(kernel_), claimGrace),
            [](std::chrono::milliseconds) {});
        const fs::path root = dir_->path().toStdString();
        w_ = std::make_unique<TIOmodFM>(*port_, *prompter_, *clock_, Regional{},
                                        SettingsFolders{root, root, false});
        w_->Timer1->stop();  // the test fires the ticks
        w_->show();
    }
    bool PanelRed() { return PortPanel()->styleSheet().contains(QStringLiteral("red")); }

    // Started, with a steady and a pulsing record, activated.
    void StartRunning() {
        auto records = Record(5, "0", "0");
        const auto pulse = Record(2, "0.2", "0.1");
        records.insert(records.end(), pulse.begin(), pulse.end());
        Probe().Document().SetRecords(records);
        w_->Timer1Timer();
        w_->ActiveButtClick();
    }

    // One tick, checked against the records: the byte, the indicators, and a
    // write tried whenever the pass switched.
    void Pass() {
        const std::size_t writesBefore = kernel_->writes.size();
        w_->Timer1Timer();
        const int n = passes_++;
        auto p = Probe();
        QCOMPARE(p.Active(), 1);
        QCOMPARE(p.PortOut(), ExpectedAfterPass(n));
        QCOMPARE(p.Indicator(1),
                 (ExpectedAfterPass(n) & kPulseBit) ? QStringLiteral("ON") : QStringLiteral("OFF"));
        QCOMPARE(p.Indicator(4), QStringLiteral("ON"));
        QCOMPARE(kernel_->writes.size(), writesBefore + (SwitchesInPass(n) ? 1 : 0));
        if (SwitchesInPass(n)) QCOMPARE(int(kernel_->writes.back().value), ExpectedAfterPass(n));
    }

private slots:
    void init();
    void cleanup();

    void portFailsWhileScheduling_data();
    void portFailsWhileScheduling();
    void closeCompletesWhileThePortFails();
    void aPortThatCannotBeUsedShowsOnlyWhenSelected();
    void onlyTheSecondPortThereLptOneSaysWhy();
    void aPortHeldByAnotherProgramDoesNotFreezeTheStart();
    void relaysOnAPortThatIsLeftAreSwitchedOffThere();
};

void TestPortFault::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    kernel_ = std::make_shared<Kernel>();
    prompter_ = std::make_unique<test::ScriptedPrompter>();
    clock_ = std::make_unique<test::FakeClock>(kNow);
    Build();
    passes_ = 0;
}

void TestPortFault::cleanup() {
    w_.reset();
    port_.reset();
    // Claims given up on end when the other program lets go; they let go too.
    kernel_->FreeAll();
    kernel_->WaitUntilIdle();
    QCOMPARE(kernel_->claims, 0);
    kernel_.reset();
    dir_.reset();
}

void TestPortFault::portFailsWhileScheduling_data() {
    QTest::addColumn<int>("error");
    QTest::newRow("adapter unplugged (ENODEV)") << ENODEV;
    QTest::newRow("I/O error (EIO)") << EIO;
}

void TestPortFault::portFailsWhileScheduling() {
    QFETCH(int, error);
    StartRunning();
    QCOMPARE(PortPanel()->text(), QStringLiteral("LPT 1"));
    QVERIFY(!PanelRed());
    for (int i = 0; i < 3; ++i) Pass();
    QVERIFY(!PanelRed());
    QCOMPARE(kernel_->writes.back().failed, false);

    // The port goes away between two passes.
    kernel_->failure = -error;
    const std::size_t firstFailing = kernel_->writes.size();
    for (int i = 0; i < 30; ++i) Pass();
    QVERIFY(kernel_->writes.size() > firstFailing + 10);  // every switch still tried
    for (std::size_t i = firstFailing; i < kernel_->writes.size(); ++i) {
        QVERIFY(kernel_->writes[i].failed);
    }
    const QString reason = QStringLiteral("Writing to /dev/parport0 failed: %1.")
                               .arg(QString::fromUtf8(std::strerror(error)));
    QCOMPARE(PortPanel()->text(), QStringLiteral("LPT 1"));
    QVERIFY(PanelRed());
    QCOMPARE(PortPanel()->toolTip(), reason);
    // No box stops the ticks; the message panel says the port failed.
    QVERIFY(prompter_->shown.empty());
    QCOMPARE(w_->StatusBar1->Panel(1)->text(), QStringLiteral("Port write error: LPT 1"));
    QVERIFY(w_->isVisible());

    // The port comes back: the panel keeps its warning until a write gets through.
    kernel_->failure = 0;
    while (!SwitchesInPass(passes_)) {
        Pass();
        QVERIFY(PanelRed());
    }
    Pass();
    QCOMPARE(kernel_->writes.back().failed, false);
    QVERIFY(!PanelRed());
    QVERIFY(PortPanel()->toolTip().isEmpty());
    QCOMPARE(PortPanel()->text(), QStringLiteral("LPT 1"));
    QCOMPARE(w_->StatusBar1->Panel(1)->text(), QStringLiteral("Port OK: LPT 1"));

    // Expiry is still scheduled: both relays off at the OFF moment.
    clock_->Set(kAfterOff);
    w_->Timer1Timer();
    QCOMPARE(Probe().PortOut(), 0);
    QCOMPARE(int(kernel_->writes.back().value), 0);
}

void TestPortFault::closeCompletesWhileThePortFails() {
    StartRunning();
    Pass();
    kernel_->failure = -ENODEV;
    Pass();
    Pass();
    const std::size_t before = kernel_->writes.size();
    QVERIFY(!w_->close());  // first phase: relays off, tried on the dead port
    QCOMPARE(kernel_->writes.size(), before + 1);
    QCOMPARE(int(kernel_->writes.back().value), 0);
    // The port was failing already: the 0 that did not get through is not
    // passed over in silence.
    QCOMPARE(MessagePanel(), QStringLiteral("Port write error: LPT 1"));
    w_->Timer1Timer();
    QVERIFY(!w_->isVisible());
    QVERIFY(!port_->ActiveHW());
    QVERIFY(kernel_->released);
    QCOMPARE(kernel_->claims, 0);
    QCOMPARE(kernel_->open, 0);
    QCOMPARE(prompter_->Texts(QStringLiteral("Error")),
             QStringList{QStringLiteral(
                 "The relays on LPT 1 could not be switched off; they may stay on after the "
                 "program ends.\n\nWriting to /dev/parport0 failed: No such device.")});
    QVERIFY(fs::exists(fs::path(dir_->path().toStdString()) / "k41.dat"));
}

void TestPortFault::aPortThatCannotBeUsedShowsOnlyWhenSelected() {
    // LPT 2 is there but forbidden; LPT 1, the one in use, works, and so
    // does LPT 3 (which the table rules leave out: only two ports count).
    kernel_->openResult = {0, -EACCES, 0};
    StartRunning();
    QCOMPARE(PortPanel()->text(), QStringLiteral("LPT 1"));
    QVERIFY(!PanelRed());
    QVERIFY(PortPanel()->toolTip().isEmpty());
    Pass();
    QVERIFY(!PanelRed());

    // A write failure on LPT 1 is announced, and is the reason shown.
    kernel_->failure = -EIO;
    while (!SwitchesInPass(passes_)) Pass();
    Pass();
    QVERIFY(PanelRed());
    QCOMPARE(MessagePanel(), QStringLiteral("Port write error: LPT 1"));
    QCOMPARE(PortPanel()->toolTip(),
             QStringLiteral("Writing to /dev/parport0 failed: Input/output error."));

    // Selecting the forbidden port says why it cannot be used.
    kernel_->failure = 0;
    w_->PortFm->SpinLPT->SetValue(2);
    w_->SetUpPort();
    QCOMPARE(int(port_->LPTNumber()), 2);
    QCOMPARE(PortPanel()->text(), QStringLiteral("LPT 2"));
    QVERIFY(PanelRed());
    QCOMPARE(PortPanel()->toolTip(),
             QStringLiteral("Permission denied on /dev/parport1. Add the user to the group lp "
                            "(sudo usermod -aG lp $USER) and log in again."));
    QCOMPARE(MessagePanel(), QStringLiteral("Port Error: LPT 2"));
    // The system runs on: it can still be switched off.
    QVERIFY(w_->ActiveButt->isEnabled());

    // Back on LPT 1, LPT 2's trouble is not shown for it.
    w_->PortFm->SpinLPT->SetValue(1);
    w_->SetUpPort();
    QCOMPARE(PortPanel()->text(), QStringLiteral("LPT 1"));
    QVERIFY(!PanelRed());
    QVERIFY(PortPanel()->toolTip().isEmpty());
    QVERIFY(w_->ActiveButt->isEnabled());
    QCOMPARE(Probe().BaseAddress(), 0x378);
}

void TestPortFault::onlyTheSecondPortThereLptOneSaysWhy() {
    kernel_->openResult = {-ENOENT, 0, -ENOENT};
    w_->Timer1Timer();
    QCOMPARE(PortPanel()->text(), QStringLiteral("LPT 1"));
    QVERIFY(PanelRed());
    QCOMPARE(PortPanel()->toolTip(),
             QStringLiteral("LPT 1: /dev/parport0 does not exist (load the kernel modules "
                            "parport_pc and ppdev)."));
    QCOMPARE(MessagePanel(), QStringLiteral("Port Error: LPT 1"));
    QVERIFY(!w_->ActiveButt->isEnabled());
    QCOMPARE(Probe().BaseAddress(), 0);
}

void TestPortFault::aPortHeldByAnotherProgramDoesNotFreezeTheStart() {
    // Another program holds LPT 1 and does not let go while the window starts:
    // the claim waits in the background, never in the window.
    kernel_->heldByOther[0] = true;
    Build(std::chrono::milliseconds(0));
    w_->Timer1Timer();  // the start-up sequence returns
    QCOMPARE(PortPanel()->text(), QStringLiteral("LPT 1"));
    QVERIFY(PanelRed());
    QCOMPARE(PortPanel()->toolTip(),
             QStringLiteral("Waiting for LPT 1: /dev/parport0 is in use by another program; it is "
                            "taken as soon as it is free."));
    QCOMPARE(MessagePanel(), QStringLiteral("Waiting for LPT 1"));
    QVERIFY(!w_->ActiveButt->isEnabled());
    QCOMPARE(kernel_->claims, 0);

    // Port > Set, OK, again and again while it waits: no claim piles up, and
    // the message keeps saying what the port panel says.
    for (int retry = 0; retry < 20; ++retry) {
        w_->SetUpPort();
        w_->Timer1Timer();
    }
    {
        std::unique_lock lock(kernel_->mutex);
        kernel_->changed.wait(lock, [&] { return kernel_->waiting == 1; });
        QCOMPARE(kernel_->open, 1);
    }
    QCOMPARE(MessagePanel(), QStringLiteral("Waiting for LPT 1"));
    QCOMPARE(Probe().BaseAddress(), 0);

    // Once it has let go, a tick takes the port up, with no Port > Set.
    kernel_->FreeAll();
    // The claim has come back once the port is no longer waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!port_->SelectedUnavailable(), 60000);
    w_->Timer1Timer();
    QVERIFY(!PanelRed());
    QVERIFY(PortPanel()->toolTip().isEmpty());
    QCOMPARE(MessagePanel(), QStringLiteral("Port OK: LPT 1"));
    QVERIFY(w_->ActiveButt->isEnabled());
    QCOMPARE(Probe().BaseAddress(), 0x378);
    w_->ActiveButtClick();
    w_->SetAllButtClick();
    QCOMPARE(MessagePanel(), QStringLiteral("All Relays ON"));
    QCOMPARE(int(kernel_->writes.back().value), 0xFF);
}

void TestPortFault::relaysOnAPortThatIsLeftAreSwitchedOffThere() {
    // LPT 2 is there but held by another program.
    kernel_->openResult = {0, 0, -ENOENT};
    kernel_->heldByOther[1] = true;
    Build(std::chrono::milliseconds(0));
    StartRunning();
    QTRY_VERIFY_WITH_TIMEOUT(!port_->SelectedUnavailable(), 60000);
    w_->Timer1Timer();
    w_->Timer1Timer();
    QCOMPARE(Probe().BaseAddress(), 0x378);
    QVERIFY(Probe().PortOut() != 0);
    QCOMPARE(int(kernel_->writes.back().value), Probe().PortOut());

    // Away to LPT 2, which is waited for: LPT 1's relays go off before it is
    // let go, and nothing is written anywhere else meanwhile.
    w_->PortFm->SpinLPT->SetValue(2);
    w_->SetUpPort();
    QCOMPARE(int(kernel_->writes.back().value), 0);
    QVERIFY(kernel_->released);
    QCOMPARE(MessagePanel(), QStringLiteral("Waiting for LPT 2"));
    const std::size_t writes = kernel_->writes.size();
    w_->SetAllButtClick();
    w_->Timer1Timer();
    QCOMPARE(kernel_->writes.size(), writes);
    QCOMPARE(MessagePanel(), QStringLiteral("Waiting for LPT 2"));
    // Still active, and it can be switched off.
    QCOMPARE(Probe().Active(), 1);
    QVERIFY(w_->ActiveButt->isEnabled());

    // LPT 2 comes free: the relays follow at once to it.
    kernel_->FreeAll();
    // The claim has come back once the port is no longer waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!port_->SelectedUnavailable(), 60000);
    w_->Timer1Timer();
    QCOMPARE(MessagePanel(), QStringLiteral("Port OK: LPT 2"));
    QCOMPARE(Probe().BaseAddress(), 0x278);
    QCOMPARE(int(kernel_->writes.back().value), Probe().PortOut());
    QVERIFY(kernel_->writes.size() > writes);
}

QTEST_MAIN(TestPortFault)
#include "PortFaultTest.moc"
