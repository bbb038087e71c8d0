// The main window on the ppdev back end whose port stops taking writes while
// the schedule runs, as when a USB adapter is pulled out: the program goes on
// running and scheduling, every later write is still tried, the port panel
// turns red with the reason as its tooltip, and it turns back once a write
// goes through again. The close still completes.

#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/IOmodFM.h"
#include "app/StatusBar.h"
#include "port/LinuxBackend.h"
#include "port/PortIO.h"
#include "schedule/NumberText.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/schedule/FakeClock.h"
#include "tests/widgets/ScriptedPrompter.h"

using namespace tav;

namespace {

namespace fs = std::filesystem;

constexpr int kFd = 7;
const DateTime kNow = test::ClockReading(2003, 12, 25, 12);
const DateTime kAfterOff = test::ClockReading(2003, 12, 26, 9);

// One parallel port, /dev/parport0 at 0x378, whose data writes fail with
// `failure` while it is not 0.
struct Kernel {
    int failure = 0;  // -errno, or 0
    struct Write {
        std::uint8_t value;
        bool failed;
    };
    std::vector<Write> writes;
    bool released = false;
    bool closed = false;
};

class OnePortPpdev final : public PpdevSystem {
public:
    explicit OnePortPpdev(std::shared_ptr<Kernel> kernel) : kernel_(std::move(kernel)) {}

    int Open(const std::string& path) override {
        return path == LinuxBackend::DevicePath(0) ? kFd : -ENOENT;
    }
    int Ioctl(int, Control control, std::uint8_t value) override {
        if (control == Control::Release) kernel_->released = true;
        if (control != Control::WriteData) return 0;
        kernel_->writes.push_back({value, kernel_->failure != 0});
        return kernel_->failure;
    }
    void Close(int) override { kernel_->closed = true; }
    std::optional<std::string> ReadFile(const std::string& path) override {
        if (path == LinuxBackend::BaseAddressPath(0)) return std::string("888\t1912\n");
        return std::nullopt;
    }

private:
    std::shared_ptr<Kernel> kernel_;
};

// Relay `relay` on from 24 December 2003 18:00 to 26 December 2003 08:30,
// pulsing `toggleOn` and `toggleOff` seconds ("0": steady).
std::vector<std::string> Record(int relay, const std::string& toggleOn,
                                const std::string& toggleOff) {
    return {std::to_string(relay),
            FormatNumber(test::ClockReading(2003, 12, 24, 18), '.'),
            FormatNumber(test::ClockReading(2003, 12, 26, 8, 30), '.'),
            toggleOn,
            toggleOff,
            "0000000",
            "0",
            "0",
            toggleOn};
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
    bool PanelRed() { return PortPanel()->styleSheet().contains(QStringLiteral("red")); }

    // Started, with a steady and a pulsing record, activated.
    void StartRunning() {
        auto records = Record(5, "0", "0");
        const auto pulse = Record(2, "0.2", "0.1");
        records.insert(records.end(), pulse.begin(), pulse.end());
        Probe().RecordList() = records;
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
};

void TestPortFault::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    const fs::path root = dir_->path().toStdString();
    kernel_ = std::make_shared<Kernel>();
    port_ = std::make_unique<TPortIO>(
        std::make_unique<LinuxBackend>(std::make_unique<OnePortPpdev>(kernel_)),
        [](std::chrono::milliseconds) {});
    prompter_ = std::make_unique<test::ScriptedPrompter>();
    clock_ = std::make_unique<test::FakeClock>(kNow);
    w_ = std::make_unique<TIOmodFM>(*port_, *prompter_, *clock_, Regional{},
                                    SettingsFolders{root, root, false});
    w_->Timer1->stop();  // the test fires the ticks
    w_->show();
    passes_ = 0;
}

void TestPortFault::cleanup() {
    w_.reset();
    port_.reset();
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
    w_->Timer1Timer();
    QVERIFY(!w_->isVisible());
    QVERIFY(!port_->ActiveHW());
    QVERIFY(kernel_->released && kernel_->closed);
    QVERIFY(prompter_->shown.empty());
    QVERIFY(fs::exists(fs::path(dir_->path().toStdString()) / "k41.dat"));
}

QTEST_MAIN(TestPortFault)
#include "PortFaultTest.moc"
