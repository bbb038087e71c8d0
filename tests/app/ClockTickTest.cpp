// The main window's clock: the time of day in the status bar under many
// locales, and the ticks going on while "Fatal error in time data." is open
// (with the real message box).

#include <QApplication>
#include <QGlyphRun>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtTest>
#include <memory>

#include "app/IOmodFM.h"
#include "app/StatusBar.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/support/Records.h"
#include "tests/schedule/FakeClock.h"
#include "tests/widgets/ScriptedPrompter.h"

using namespace tav;

namespace {

const std::array<std::uint16_t, 3> kThreePorts = {0x378, 0x278, 0x3BC};
const DateTime kDay = test::ClockReading(2003, 12, 25);

// The main window on a simulated board, with the prompter and the regional
// settings a test gives.
struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<SimulatedBoard> board = std::make_shared<SimulatedBoard>(kThreePorts);
    TPortIO port{MakeSimulatedBackend(board), [](std::chrono::milliseconds) {}};
    test::FakeClock clock{test::ClockReading(2003, 12, 25, 12)};
    std::unique_ptr<TIOmodFM> window;

    Rig(Prompter& prompter, const Regional& regional) {
        window = std::make_unique<TIOmodFM>(
            port, prompter, clock, regional,
            SettingsFolders{dir.path().toStdString(), dir.path().toStdString(), false});
        window->show();
    }
    QLabel* ClockPanel() const { return window->StatusBar1->Panel(2); }
};

// Whether Qt draws every character of `text` in `font`, with its fallback
// fonts: no glyph of the laid-out text is the missing-glyph box (glyph 0).
bool AllGlyphsDrawn(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        if (run.glyphIndexes().contains(0u)) return false;
    }
    return true;
}

// The numbers written in `text`, in any script's digits.
QList<int> Numbers(const QString& text) {
    QList<int> numbers;
    int value = -1;
    for (const QChar c : text) {
        if (c.digitValue() >= 0) {
            value = (value < 0 ? 0 : value * 10) + c.digitValue();
        } else if (value >= 0) {
            numbers << value;
            value = -1;
        }
    }
    if (value >= 0) numbers << value;
    return numbers;
}

}  // namespace

class ClockTickTest : public QObject {
    Q_OBJECT

private slots:
    void clockPanelShowsTheTimeWhole_data();
    void clockPanelShowsTheTimeWhole();
    void ticksGoOnWhileTheFatalErrorBoxIsOpen();
};

void ClockTickTest::clockPanelShowsTheTimeWhole_data() {
    QTest::addColumn<QString>("locale");
    for (const char* name :
         {"zh_TW", "yue_HK", "be_BY", "fr_CA", "ko_KR", "eo", "sq_AL", "de_DE", "en_US", "C"}) {
        QTest::newRow(name) << QString::fromLatin1(name);
    }
}

// At every hour, the panel shows the hours, minutes and seconds, with no zone,
// brackets or stray separators, in letters Qt can draw, inside the panel.
void ClockTickTest::clockPanelShowsTheTimeWhole() {
    QFETCH(QString, locale);
    test::ScriptedPrompter prompter;
    Rig rig(prompter, Regional::FromLocale(QLocale(locale)));
    rig.window->Timer1->stop();
    rig.window->Timer1Timer();  // the start-up sequence
    QLabel* panel = rig.ClockPanel();
    const QFontMetrics metrics(panel->font());
    const int room = panel->contentsRect().width();
    QVERIFY(room > 0);
    for (int hour = 0; hour < 24; ++hour) {
        const int minute = (hour * 7 + 37) % 60;
        const int second = (hour * 13 + 48) % 60;
        rig.clock.Set(test::ClockReading(2003, 12, 25, hour, minute, second));
        rig.window->Timer1Timer();
        const QString text = panel->text();
        const QByteArray where =
            (text + QStringLiteral(" at hour ") + QString::number(hour)).toUtf8();
        QVERIFY2(!text.isEmpty(), where);
        for (const QChar c : QStringLiteral("[]()")) QVERIFY2(!text.contains(c), where);
        QVERIFY2(!text.contains(QStringLiteral("UTC")) && !text.contains(QStringLiteral("GMT")),
                 where);
        QVERIFY2(text == text.trimmed() && !text.endsWith(u',') && !text.startsWith(u','), where);
        QVERIFY2(AllGlyphsDrawn(text, panel->font()), where);
        QVERIFY2(metrics.horizontalAdvance(text) <= room, where);
        const QList<int> numbers = Numbers(text);
        QVERIFY2(numbers.size() == 3, where);
        QVERIFY2(numbers[0] == hour || numbers[0] == (hour + 11) % 12 + 1, where);
        QVERIFY2(numbers[1] == minute && numbers[2] == second, where);
    }
}

// The box opens after the tick that found the invalid record has returned:
// while it is up, Timer1 keeps ticking and the clock keeps moving.
void ClockTickTest::ticksGoOnWhileTheFatalErrorBoxIsOpen() {
    QtPrompter prompter;
    Rig rig(prompter, Regional{});
    IOmodFMProbe probe(*rig.window);
    probe.Document().SetRecords(test::DatedRecord(9));  // relay 9: invalid
    QTRY_COMPARE(probe.FirstTick(), 0);                 // Timer1 ran the start-up sequence
    // Each tick reads one second later than the one before.
    int ticks = 0;
    connect(rig.window.get(), &TIOmodFM::Ticked, this, [&] {
        ++ticks;
        rig.clock.Set(kDay + (12 * 3600 + ticks) / 86'400.0);
    });

    // Watches for the box from outside the ticks; closes it once the clock
    // has moved three times while it was open, or after five seconds.
    QMessageBox* box = nullptr;  // gone once closed
    QString boxTitle, boxText;
    QMessageBox::Icon boxIcon = QMessageBox::NoIcon;
    int ticksAtOpen = -1;
    QString clockAtOpen;
    QStringList clocksWhileOpen;
    bool activeAtOpen = true;
    int relaysAtOpen = -1;
    QString messageAtOpen;
    QElapsedTimer waited;
    waited.start();
    QTimer watcher;
    watcher.setInterval(10);
    connect(&watcher, &QTimer::timeout, this, [&] {
        if (box == nullptr) {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            boxTitle = box->windowTitle();
            boxText = box->text();
            boxIcon = box->icon();
            ticksAtOpen = ticks;
            clockAtOpen = rig.ClockPanel()->text();
            activeAtOpen = probe.Active() != 0;
            relaysAtOpen = rig.board->Data(1);
            messageAtOpen = rig.window->StatusBar1->Panel(1)->text();
        }
        const QString clock = rig.ClockPanel()->text();
        if (clocksWhileOpen.isEmpty() || clocksWhileOpen.back() != clock) clocksWhileOpen << clock;
        if (clocksWhileOpen.size() >= 4 || waited.elapsed() > 5'000) {
            watcher.stop();
            box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start();

    rig.window->ActiveButtClick();
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.isActive(), 10'000);

    QVERIFY(box != nullptr);
    QCOMPARE(boxTitle, QStringLiteral("Error"));
    QCOMPARE(boxText, QStringLiteral("Fatal error in time data. Record 0."));
    QCOMPARE(boxIcon, QMessageBox::Critical);
    // The system had stopped before the box opened.
    QVERIFY(!activeAtOpen);
    QCOMPARE(relaysAtOpen, 0);
    QCOMPARE(messageAtOpen, QStringLiteral("System error..."));
    // While it was open the ticks went on and the clock moved.
    QVERIFY2(clocksWhileOpen.size() >= 4, qPrintable(clocksWhileOpen.join(QStringLiteral(" | "))));
    QCOMPARE(clocksWhileOpen.front(), clockAtOpen);
    QVERIFY(ticks >= ticksAtOpen + 3);
    // Closed with OK; the ticks go on and show the clock only.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    const int ticksAfter = ticks;
    QTRY_VERIFY(ticks > ticksAfter);
    QCOMPARE(probe.Active(), 0);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(ClockTickTest)
#include "ClockTickTest.moc"
