// The schedule window offscreen on a small project: the statuses of its
// records, the next switching moments, the lanes read back from the view, the
// running copy while active, the work kept off the GUI thread, and the main
// window's View menu with the double click into the editor.

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/IOmodFM.h"
#include "editor/ChanFm.h"
#include "overview/ScheduleFm.h"
#include "overview/ScheduleModel.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/NumberText.h"
#include "schedule/TextFile.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Records.h"
#include "tests/widgets/ScriptedPrompter.h"
#include "widgets/Window.h"

using namespace tav;
using namespace tav::overview;

namespace {

constexpr Ms kMinuteMs = 60'000;

// Wednesday 24 December 2003, 17:00.
const DateTime kNow = test::ClockReading(2003, 12, 24, 17);

using test::Append;
using test::Daily;
using test::Dated;

RecordList Fixture() {
    RecordList list;
    Append(list, {"3", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30)});  // 0 waiting
    Append(list, {"1", Daily(8), Daily(17, 30), "0", "0", "0111110"});         // 1 on
    Append(list,
           {"8", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30), "1.5", "0.5"});  // 2 pulses
    Append(list, {"2", Dated(2003, 12, 26, 8), Dated(2003, 12, 25, 8)});  // 3 OFF before ON
    Append(list, {"5", Daily(22), Daily(6), "0", "0", "0111110"});        // 4 overnight
    Append(list, {"4", Dated(2003, 12, 20, 8), Dated(2003, 12, 20, 9)});  // 5 expired
    Append(list, {"6", Daily(8), Daily(9), "0", "0", "00000001"});        // 6 no weekday
    return list;
}

Ms MsAt(int year, int month, int day, int hour, int minute = 0) {
    return ToMs(test::ClockReading(year, month, day, hour, minute));
}

// The main window's state, as the window reads it.
struct Main {
    RecordList records;
    Mode mode = Mode::Both;
    bool active = false;
    RecordList running;
    std::int32_t portOut = 0;

    ScheduleSource Source() {
        return {[this]() -> const RecordList& { return records; }, [this] { return mode; },
                [this] { return active; }, [this]() -> const RecordList& { return running; },
                [this] { return portOut; }};
    }
};

QString Cell(const TScheduleFm& w, int row, int column) {
    return w.Model()->data(w.Model()->index(row, column)).toString();
}

QStringList Moments(const TScheduleFm& w) {
    QStringList texts;
    for (int i = 0; i < w.MomentsList->count(); ++i) texts << w.MomentsList->item(i)->text();
    return texts;
}

bool WaitShown(TScheduleFm& w) {
    return QTest::qWaitFor([&w] { return w.ShownGeneration() == w.RequestedGeneration(); }, 20'000);
}

}  // namespace

class ScheduleFmTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void statuses_data();
    void statuses();
    void nextMoments();
    void lanesOfTheRecords();
    void weekSpan();
    void spanChoiceIsRemembered();
    void defaultSizeShowsEveryColumnAndTheLegend();
    void runningCopyWhileActive();
    void runningCopyPairsTheSameRecord_data();
    void runningCopyPairsTheSameRecord();
    void deletingAndLoadingWhileActive();
    void stoppingRecordIsNamed_data();
    void stoppingRecordIsNamed();
    void runningRecordThatStopsIsNamed();
    void thousandRecordsComputeOffTheGuiThread();
    void doubleClickChoosesTheRecord_data();
    void doubleClickChoosesTheRecord();
    void viewMenuOpensTheWindowAndTheEditor();
    void returnOpensTheRecord_data();
    void returnOpensTheRecord();
    void legendShowsAStopOnlyWhenThereIsOne();
    void longTextsAreWholeAtTheDefaultSize();
    void widenedWindowStaysOnTheScreen();
    void tableIsCopiedTabSeparated();
    void csvQuoting_data();
    void csvQuoting();
    void tableIsSavedAsCsv();

private:
    QTemporaryDir config_;
    Main main_;
    test::FakeClock clock_{kNow};
};

void ScheduleFmTest::initTestCase() {
    // The window's choices go to a configuration folder of this run.
    QVERIFY(config_.isValid());
    TScheduleFm::SetPreferencesFolder(config_.path());
    QCOMPARE(TScheduleFm::PreferencesFile(),
             QDir(config_.path()).filePath(QStringLiteral("TAV4100/schedule-window.ini")));
}

void ScheduleFmTest::init() {
    QFile::remove(TScheduleFm::PreferencesFile());
}

void ScheduleFmTest::statuses_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("relay");
    QTest::addColumn<QString>("on");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("status");
    QTest::newRow("waiting") << 0 << "3"
                             << "2003-12-24 18:00:00"
                             << ""
                             << ""
                             << "waiting (ON 2003-12-24 18:00:00)";
    QTest::newRow("on") << 1 << "1"
                        << "08:00:00"
                        << "Mon Tue Wed Thu Fri"
                        << ""
                        << "on (OFF 2003-12-24 17:30:00)";
    QTest::newRow("toggling later") << 2 << "8"
                                    << "2003-12-24 18:00:00"
                                    << ""
                                    << "1.5 s on, 0.5 s off"
                                    << "waiting (ON 2003-12-24 18:00:00)";
    QTest::newRow("OFF before ON") << 3 << "2"
                                   << "2003-12-26 08:00:00"
                                   << ""
                                   << ""
                                   << "never runs: OFF before ON";
    QTest::newRow("overnight") << 4 << "5"
                               << "22:00:00"
                               << "Mon Tue Wed Thu Fri"
                               << ""
                               << "never runs: OFF time of day before ON";
    QTest::newRow("expired") << 5 << "4"
                             << "2003-12-20 08:00:00"
                             << ""
                             << ""
                             << "expired";
    QTest::newRow("no weekday") << 6 << "6"
                                << "08:00:00"
                                << ""
                                << ""
                                << "never runs: no weekday marked";
}

void ScheduleFmTest::statuses() {
    QFETCH(int, row);
    QFETCH(QString, relay);
    QFETCH(QString, on);
    QFETCH(QString, days);
    QFETCH(QString, toggle);
    QFETCH(QString, status);
    main_ = Main{};
    main_.records = Fixture();
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    QCOMPARE(w.windowTitle(), QStringLiteral("TAV4100 Schedule"));
    QCOMPARE(w.Model()->rowCount(), 7);
    QCOMPARE(Cell(w, row, ScheduleModel::kNumber), QString::number(row));
    QCOMPARE(Cell(w, row, ScheduleModel::kRelay), relay);
    QCOMPARE(Cell(w, row, ScheduleModel::kOn), on);
    QCOMPARE(Cell(w, row, ScheduleModel::kDays), days);
    QCOMPARE(Cell(w, row, ScheduleModel::kToggle), toggle);
    QCOMPARE(Cell(w, row, ScheduleModel::kStatus), status);
    QCOMPARE(Cell(w, row, ScheduleModel::kRunning), QString());  // not active
}

void ScheduleFmTest::nextMoments() {
    main_ = Main{};
    main_.records = Fixture();
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    // A fresh copy switches relay 1 on at its first pass; moments on the next
    // day carry their date.
    const QStringList expected = {
        "17:00:00 relay 1 ON", "17:30:00 relay 1 OFF",           "18:00:00 relay 3 ON",
        "18:00:00 relay 8 ON", "2003-12-25 08:00:00 relay 1 ON",
    };
    QCOMPARE(Moments(w).mid(0, expected.size()), expected);
}

void ScheduleFmTest::lanesOfTheRecords() {
    main_ = Main{};
    main_.records = Fixture();
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    const TimelineData& t = w.Shown().timeline;
    QCOMPARE(t.from, MsAt(2003, 12, 24, 17));
    QCOMPARE(t.to, MsAt(2003, 12, 25, 17));
    QCOMPARE(t.now, std::optional<Ms>(MsAt(2003, 12, 24, 17)));
    QVERIFY(!t.invalidAt);

    // Relay 3: on from 18:00 to the end of the span.
    QCOMPARE(t.lanes[2].size(), 1u);
    QCOMPARE(t.lanes[2][0].begin, MsAt(2003, 12, 24, 18));
    QCOMPARE(t.lanes[2][0].end, t.to);
    QVERIFY(t.lanes[2][0].open);
    QVERIFY(!t.lanes[2][0].pulsing);
    QCOMPARE(t.lanes[2][0].record, 0u);
    // Relay 8: the same span, pulsing.
    QCOMPARE(t.lanes[7].size(), 1u);
    QCOMPARE(t.lanes[7][0].begin, MsAt(2003, 12, 24, 18));
    QVERIFY(t.lanes[7][0].pulsing);
    // Relay 1: the rest of today's run, and tomorrow's from 08:00 on.
    QCOMPARE(t.lanes[0].size(), 2u);
    QCOMPARE(t.lanes[0][0].begin, MsAt(2003, 12, 24, 17));
    QVERIFY(std::llabs(t.lanes[0][0].end - MsAt(2003, 12, 24, 17, 30)) <= 100);
    QCOMPARE(t.lanes[0][1].begin, MsAt(2003, 12, 25, 8));
    QVERIFY(t.lanes[0][1].open);
    // The records that never run, and the expired one, hold no relay.
    for (const int lane : {1, 3, 4, 5})
        QVERIFY2(t.lanes[lane].empty(), qPrintable(QString::number(lane)));
}

void ScheduleFmTest::weekSpan() {
    main_ = Main{};
    main_.records = Fixture();
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    w.SpanCombo->setCurrentIndex(1);
    QVERIFY(WaitShown(w));
    const TimelineData& t = w.Shown().timeline;
    QCOMPARE(t.to - t.from, kWeekMs);
    // Relay 3 expires on the 26th at 08:30; relay 1 runs on the weekdays of
    // the week: the rest of Wednesday, Thursday, Friday, Monday, Tuesday, and
    // next Wednesday until the span ends at 17:00.
    QCOMPARE(t.lanes[2].size(), 1u);
    QVERIFY(std::llabs(t.lanes[2][0].end - MsAt(2003, 12, 26, 8, 30)) <= 100);
    QVERIFY(!t.lanes[2][0].open);
    QCOMPARE(t.lanes[0].size(), 6u);
    QCOMPARE(t.lanes[0][3].begin, MsAt(2003, 12, 29, 8));
    QVERIFY(!t.lanes[0][4].open);
    QCOMPARE(t.lanes[0][5].begin, MsAt(2003, 12, 31, 8));
    QVERIFY(t.lanes[0][5].open);
    QVERIFY(t.title.contains(QStringLiteral("7 days")));
}

void ScheduleFmTest::spanChoiceIsRemembered() {
    main_ = Main{};
    main_.records = Fixture();
    {
        TScheduleFm w(main_.Source(), clock_, '.');
        QCOMPARE(w.SpanCombo->currentIndex(), 0);  // the next 24 hours at first
        w.show();
        QVERIFY(WaitShown(w));
        w.SpanCombo->setCurrentIndex(1);
        QVERIFY(WaitShown(w));
    }
    // In the configuration folder, beside no settings file.
    QVERIFY(QFileInfo::exists(TScheduleFm::PreferencesFile()));
    const QDir folder = QFileInfo(TScheduleFm::PreferencesFile()).dir();
    QCOMPARE(folder.entryList(QDir::Files), QStringList({"schedule-window.ini"}));
    {
        TScheduleFm w(main_.Source(), clock_, '.');
        QCOMPARE(w.SpanCombo->currentIndex(), 1);
        w.show();
        QVERIFY(WaitShown(w));
        QCOMPARE(w.Shown().timeline.to - w.Shown().timeline.from, kWeekMs);
        w.SpanCombo->setCurrentIndex(0);
    }
    TScheduleFm w(main_.Source(), clock_, '.');
    QCOMPARE(w.SpanCombo->currentIndex(), 0);
}

void ScheduleFmTest::defaultSizeShowsEveryColumnAndTheLegend() {
    // Every column at its longest: the running copy's column shown, a
    // toggling record in its OFF phase, one that stops the system later.
    main_ = Main{};
    main_.records = Fixture();
    main_.active = true;
    main_.running = main_.records;
    Append(main_.records, {"7", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30), "1.5", "x"});
    main_.running[2 * 9 + kStateLine] = "1";
    main_.running[2 * 9 + kCountdownLine] = "0.3";
    TScheduleFm w(main_.Source(), clock_, '.');
    // As the main window opens it.
    w.adjustSize();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitShown(w));
    w.SpanCombo->setCurrentIndex(1);
    QVERIFY(WaitShown(w));
    QCoreApplication::processEvents();
    QCOMPARE(Cell(w, 2, ScheduleModel::kRunning), QStringLiteral("toggling, relay off"));

    QTableView& table = *w.RecordView;
    QCOMPARE(table.horizontalScrollBar()->maximum(), 0);
    for (int c = 0; c < w.Model()->columnCount(); ++c) {
        QVERIFY(!table.isColumnHidden(c));
        QVERIFY2(
            table.columnWidth(c) >= static_cast<QAbstractItemView&>(table).sizeHintForColumn(c),
            qPrintable(QString::number(c)));
        QVERIFY2(table.columnWidth(c) >= table.horizontalHeader()->sectionSizeHint(c),
                 qPrintable(QString::number(c)));
    }
    QVERIFY(table.columnViewportPosition(ScheduleModel::kRunning) +
                table.columnWidth(ScheduleModel::kRunning) <=
            table.viewport()->width());

    // The moments one under the other, earliest first, none cut.
    QListWidget& moments = *w.MomentsList;
    QVERIFY(!moments.isWrapping());
    QVERIFY(moments.count() > 5);
    for (int i = 1; i < 5; ++i) {
        const QRect above = moments.visualItemRect(moments.item(i - 1));
        const QRect here = moments.visualItemRect(moments.item(i));
        QCOMPARE(here.left(), above.left());
        QVERIFY(here.top() >= above.bottom());
    }
    QCOMPARE(moments.horizontalScrollBar()->maximum(), 0);

    // The legend, whole, under the timeline.
    QVERIFY(w.Legend->isVisible());
    QVERIFY(w.Legend->width() >= w.Legend->sizeHint().width());
    QVERIFY(w.Legend->geometry().top() >= w.Timeline->geometry().bottom());

    // What the two status columns describe.
    const QString status =
        w.Model()->headerData(ScheduleModel::kStatus, Qt::Horizontal, Qt::ToolTipRole).toString();
    const QString running =
        w.Model()->headerData(ScheduleModel::kRunning, Qt::Horizontal, Qt::ToolTipRole).toString();
    QVERIFY(status.contains(QStringLiteral("records in the editor")));
    QVERIFY(status.contains(QStringLiteral("activation now")));
    QVERIFY(running.contains(QStringLiteral("running copy")));
    QVERIFY(running.contains(QStringLiteral("active")));
}

void ScheduleFmTest::runningCopyWhileActive() {
    main_ = Main{};
    main_.records = Fixture();
    main_.active = true;
    main_.running = main_.records;
    // The running copy has relay 1 on already (the records of the editor have
    // "0" in their state lines).
    main_.running[1 * 9 + kStateLine] = "1";
    main_.running[1 * 9 + kPhaseLine] = "1";
    // Relay 8's record pulses already, in an OFF phase (a hand-made state).
    main_.running[2 * 9 + kStateLine] = "1";
    main_.running[2 * 9 + kCountdownLine] = "0.3";
    main_.portOut = 0x01;
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    QVERIFY(w.Shown().fromRunningCopy);
    QVERIFY(!w.Shown().runningDiffers);
    QCOMPARE(Cell(w, 1, ScheduleModel::kRunning), QStringLiteral("on"));
    QCOMPARE(Cell(w, 0, ScheduleModel::kRunning), QStringLiteral("waiting"));
    QCOMPARE(Cell(w, 2, ScheduleModel::kRunning), QStringLiteral("toggling, relay off"));
    QCOMPARE(Cell(w, 5, ScheduleModel::kRunning), QStringLiteral("expired"));
    // The pulsing record holds relay 8 from the first pass on.
    QCOMPARE(w.Shown().timeline.lanes[7].size(), 1u);
    QCOMPARE(w.Shown().timeline.lanes[7][0].begin, MsAt(2003, 12, 24, 17));
    QVERIFY(w.Shown().timeline.lanes[7][0].pulsing);
    QVERIFY(w.Model()->data(w.Model()->index(1, 0), Qt::BackgroundRole).isValid());
    QVERIFY(!w.Model()->data(w.Model()->index(0, 0), Qt::BackgroundRole).isValid());
    // Relay 1 is already on: no ON moment at 17:00, only its OFF.
    QCOMPARE(Moments(w).value(0), QStringLiteral("17:30:00 relay 1 OFF"));
    QVERIFY(w.NoticeLabel->isHidden());

    // The editor's records change while active: the table follows them, the
    // timeline stays with the running copy, and the window says so.
    main_.records[0] = "4";
    QVERIFY(QTest::qWaitFor([&w] { return Cell(w, 0, ScheduleModel::kRelay) == "4"; }, 20'000));
    QVERIFY(w.Shown().runningDiffers);
    QVERIFY(!w.NoticeLabel->isHidden());
    QVERIFY(w.NoticeLabel->text().contains(QStringLiteral("next activation")));
    QCOMPARE(w.Shown().timeline.lanes[2].size(), 1u);  // relay 3 of the running copy
    QVERIFY(w.Shown().timeline.lanes[3].empty());
}

namespace {

// Records by letter, for tables of cases: A waits for 18:00 (relay 2), B
// expired on the 20th (relay 3), C runs on weekdays from 08:00 to 17:30
// (relay 4), D waits for the 25th (relay 5); a is A with another OFF.
void AppendLetter(RecordList& list, char letter) {
    switch (letter) {
        case 'A':
            Append(list, {"2", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30)});
            break;
        case 'a':
            Append(list, {"2", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 9)});
            break;
        case 'B':
            Append(list, {"3", Dated(2003, 12, 20, 8), Dated(2003, 12, 20, 9)});
            break;
        case 'C':
            Append(list, {"4", Daily(8), Daily(17, 30), "0", "0", "0111110"});
            break;
        case 'D':
            Append(list, {"5", Dated(2003, 12, 25, 8), Dated(2003, 12, 25, 9)});
            break;
        default:
            QFAIL("unknown letter");
    }
}

// "AB*C": the records A, B and C; a star marks the record before it as on
// in a running copy (its state and phase lines "1").
RecordList Letters(const QString& letters) {
    RecordList list;
    for (const QChar c : letters) {
        if (c == QLatin1Char('*')) {
            list[list.size() - kRecordLines + kStateLine] = "1";
            list[list.size() - kRecordLines + kPhaseLine] = "1";
        } else {
            AppendLetter(list, c.toLatin1());
        }
    }
    return list;
}

QStringList Column(const TScheduleFm& w, int column, int from, int to) {
    QStringList texts;
    for (int row = from; row < to; ++row) texts << Cell(w, row, column);
    return texts;
}

}  // namespace

void ScheduleFmTest::runningCopyPairsTheSameRecord_data() {
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("running");
    // Per record of the editor: what its own record in the running copy does.
    QTest::addColumn<QStringList>("runningColumn");
    // The rows of the running records the editor does not have: relay, the
    // record's number in the running copy, and the running copy's cell.
    QTest::addColumn<QStringList>("runningOnly");
    const QString notIn = QStringLiteral("not in the running copy");
    QTest::newRow("the same records")
        << "ABC"
        << "ABC*" << QStringList{"waiting", "expired", "on"} << QStringList{};
    QTest::newRow("record 0 deleted")
        << "BC"
        << "ABC*" << QStringList{"expired", "on"} << QStringList{"2|0|waiting"};
    QTest::newRow("the last record deleted")
        << "AB"
        << "ABC*" << QStringList{"waiting", "expired"} << QStringList{"4|2|on"};
    QTest::newRow("a record inserted before")
        << "DAB"
        << "AB" << QStringList{notIn, "waiting", "expired"} << QStringList{};
    QTest::newRow("a record changed")
        << "aB"
        << "AB" << QStringList{notIn, "expired"} << QStringList{"2|0|waiting"};
    QTest::newRow("records moved")
        << "CBA"
        << "ABC*" << QStringList{"on", "expired", "waiting"} << QStringList{};
    // Equal records pair in their order: the first of the editor with the
    // first of the running copy, which is on.
    QTest::newRow("equal records, the second deleted")
        << "AB"
        << "A*AB" << QStringList{"on", "expired"} << QStringList{"2|1|waiting"};
    QTest::newRow("another project loaded")
        << "D"
        << "BC*" << QStringList{notIn} << QStringList{"3|0|expired", "4|1|on"};
    QTest::newRow("every record deleted") << ""
                                          << "C*" << QStringList{} << QStringList{"4|0|on"};
}

void ScheduleFmTest::runningCopyPairsTheSameRecord() {
    QFETCH(QString, editor);
    QFETCH(QString, running);
    QFETCH(QStringList, runningColumn);
    QFETCH(QStringList, runningOnly);
    main_ = Main{};
    main_.records = Letters(editor);
    main_.active = true;
    main_.running = Letters(running);
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    const int records = static_cast<int>(main_.records.size() / kRecordLines);
    QCOMPARE(w.Model()->rowCount(), records + runningOnly.size());
    QCOMPARE(Column(w, ScheduleModel::kRunning, 0, records), runningColumn);
    for (int row = 0; row < records; ++row) {
        QCOMPARE(Cell(w, row, ScheduleModel::kNumber), QString::number(row));
        QCOMPARE(w.Model()->RecordOfRow(row), std::optional<int>(row));
    }
    for (int i = 0; i < runningOnly.size(); ++i) {
        const int row = records + i;
        const QStringList expected = runningOnly[i].split(QLatin1Char('|'));
        QCOMPARE(Cell(w, row, ScheduleModel::kRelay), expected[0]);
        QCOMPARE(Cell(w, row, ScheduleModel::kStatus), QStringLiteral("not in the editor"));
        QCOMPARE(Cell(w, row, ScheduleModel::kRunning), expected[2]);
        QCOMPARE(Cell(w, row, ScheduleModel::kNumber), QString());
        QVERIFY(w.Model()->data(w.Model()->index(row, 0), Qt::FontRole).value<QFont>().italic());
        const QString tip =
            w.Model()
                ->data(w.Model()->index(row, ScheduleModel::kRelay), Qt::ToolTipRole)
                .toString();
        QVERIFY2(tip.startsWith(QStringLiteral("Record %1 of the running copy: the editor no "
                                               "longer has it")
                                    .arg(expected[1])),
                 qPrintable(tip));
        QCOMPARE(w.Model()->RecordOfRow(row), std::nullopt);
    }
    // A moment of a running record is named as its row names it.
    for (const Moment& m : w.Shown().moments) {
        const std::string name = RecordName(w.Shown(), m.record);
        const std::optional<std::size_t> own = w.Shown().editorRecord[m.record];
        QCOMPARE(name, own ? "record " + std::to_string(*own)
                           : "record " + std::to_string(m.record) +
                                 " of the running copy (no longer in the editor)");
    }
}

void ScheduleFmTest::deletingAndLoadingWhileActive() {
    // The main window with a board: three records activated, the first
    // deleted in the editor, then another project loaded.
    QTemporaryDir dir;
    auto board =
        std::make_shared<SimulatedBoard>(std::array<std::uint16_t, 3>{0x378, 0x278, 0x3BC});
    TPortIO port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
    test::ScriptedPrompter prompter;
    TIOmodFM main(port, prompter, clock_, Regional{},
                  SettingsFolders{dir.path().toStdString(), dir.path().toStdString(), false});
    main.Timer1->stop();
    main.Timer1Timer();  // the start-up sequence
    IOmodFMProbe(main).Document().SetRecords(Letters(QStringLiteral("ABC")));
    main.ActiveButtClick();
    main.Timer1Timer();  // the first pass: relay 4 goes on
    QCOMPARE(IOmodFMProbe(main).Active(), 1);
    QCOMPARE(IOmodFMProbe(main).PortOut(), 0x08);

    main.ChanFm->SetRecordOffset(0);
    QTimer::singleShot(0, main.ChanFm, [&] {
        prompter.answers.push_back(Answer::Yes);
        main.ChanFm->findChild<QPushButton*>(QStringLiteral("DeleteButt"))->click();
        main.ChanFm->accept();
    });
    main.OutEditButtClick();
    QCOMPARE(IOmodFMProbe(main).Document().Records(), Letters(QStringLiteral("BC")));

    main.Schedule1->trigger();
    TScheduleFm& w = *main.ScheduleFm;
    QVERIFY(WaitShown(w));
    QCOMPARE(w.Model()->rowCount(), 3);
    QCOMPARE(Column(w, ScheduleModel::kRelay, 0, 3), QStringList({"3", "4", "2"}));
    QCOMPARE(Column(w, ScheduleModel::kRunning, 0, 3), QStringList({"expired", "on", "waiting"}));
    QCOMPARE(Cell(w, 2, ScheduleModel::kStatus), QStringLiteral("not in the editor"));

    // A Load while active: the editor's records are new, the running copy's
    // run on, each in a row of its own, relay 4's among them.
    const QString project = dir.filePath(QStringLiteral("other.kmf"));
    QVERIFY(!WriteLinesFile(project.toStdString(), Letters(QStringLiteral("D"))).has_value());
    main.OpenTheProjectFile(project);
    QVERIFY(QTest::qWaitFor([&w] { return Cell(w, 0, ScheduleModel::kRelay) == "5"; }, 20'000));
    QVERIFY(WaitShown(w));
    QCOMPARE(w.Model()->rowCount(), 4);
    QCOMPARE(Cell(w, 0, ScheduleModel::kRunning), QStringLiteral("not in the running copy"));
    QCOMPARE(Column(w, ScheduleModel::kRelay, 1, 4), QStringList({"2", "3", "4"}));
    QCOMPARE(Column(w, ScheduleModel::kRunning, 1, 4), QStringList({"waiting", "expired", "on"}));
    // The timeline draws what the running copy does: relay 4 on until 17:30.
    QCOMPARE(w.Shown().timeline.lanes[3].size(), 2u);
    QCOMPARE(Moments(w).value(0), QStringLiteral("17:30:00 relay 4 OFF"));
    QCOMPARE(w.MomentsList->item(0)->toolTip(),
             QStringLiteral("record 2 of the running copy (no longer in the editor)"));
}

void ScheduleFmTest::stoppingRecordIsNamed_data() {
    QTest::addColumn<QString>("relay");
    QTest::addColumn<QString>("toggleOn");
    QTest::addColumn<QString>("toggleOff");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<Ms>("stop");
    QTest::newRow("relay nine") << "9"
                                << "0"
                                << "0"
                                << "stops the system at its first pass: relay outside 1 to 8"
                                << "Record 7 stops the system at the first pass of an activation"
                                << MsAt(2003, 12, 24, 17);
    // On at 18:00, the ON phase ends after 1.5 s and the next pass reads "x".
    QTest::newRow("toggle OFF text")
        << "4"
        << "1.5"
        << "x"
        << "stops the system at 2003-12-24 18:00:02: the toggle OFF line cannot be read"
        << "Record 7 stops the system at 2003-12-24 18:00:02" << MsAt(2003, 12, 24, 18) + 1'600;
}

void ScheduleFmTest::stoppingRecordIsNamed() {
    QFETCH(QString, relay);
    QFETCH(QString, toggleOn);
    QFETCH(QString, toggleOff);
    QFETCH(QString, status);
    QFETCH(QString, notice);
    QFETCH(Ms, stop);
    main_ = Main{};
    main_.records = Fixture();
    Append(main_.records, {relay.toStdString(), Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30),
                           toggleOn.toStdString(), toggleOff.toStdString()});
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    QCOMPARE(Cell(w, 7, ScheduleModel::kStatus), status);
    QCOMPARE(w.Shown().stoppingRecord, std::optional<std::size_t>(7));
    QCOMPARE(w.Shown().timeline.invalidAt, std::optional<Ms>(stop));
    QVERIFY2(w.NoticeLabel->text().contains(notice), qPrintable(w.NoticeLabel->text()));
    QVERIFY(w.NoticeLabel->text().contains(QStringLiteral("\"Fatal error in time data.\"")));
    QVERIFY(w.NoticeLabel->isVisibleTo(&w));
}

void ScheduleFmTest::runningRecordThatStopsIsNamed() {
    // Relay 8's record of the running copy is on with a countdown the next
    // pass cannot read; the editor's copy of it is sound.
    main_ = Main{};
    main_.records = Fixture();
    main_.active = true;
    main_.running = main_.records;
    main_.running[2 * 9 + kStateLine] = "1";
    main_.running[2 * 9 + kPhaseLine] = "1";
    main_.running[2 * 9 + kCountdownLine] = "?";
    main_.portOut = 0x80;
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    QCOMPARE(Cell(w, 2, ScheduleModel::kStatus),
             QStringLiteral("waiting (ON 2003-12-24 18:00:00)"));
    QCOMPARE(Cell(w, 2, ScheduleModel::kRunning),
             QStringLiteral(
                 "stops the system at 2003-12-24 17:00:00: the countdown line cannot be read"));
    QCOMPARE(w.Shown().stoppingRecord, std::optional<std::size_t>(2));
    QCOMPARE(w.Shown().timeline.invalidAt, std::optional<Ms>(MsAt(2003, 12, 24, 17)));
    QVERIFY2(w.NoticeLabel->text().contains(
                 QStringLiteral("Record 2 stops the system at 2003-12-24 17:00:00 with")),
             qPrintable(w.NoticeLabel->text()));
}

void ScheduleFmTest::thousandRecordsComputeOffTheGuiThread() {
    main_ = Main{};
    for (int r = 0; r < 1000; ++r) {
        const int relay = 1 + r % 8;
        const int minute = r % 60;
        if (r % 3 == 0) {
            Append(main_.records, {std::to_string(relay), Daily(8, minute), Daily(17, minute), "30",
                                   "90", "0111110"});
        } else {
            Append(main_.records, {std::to_string(relay), Dated(2003, 12, 24, 18, minute),
                                   Dated(2003, 12, 26, 8, minute)});
        }
    }
    TScheduleFm w(main_.Source(), clock_, '.');
    QSignalSpy shown(&w, &TScheduleFm::ViewShown);
    w.show();
    // show() asked for a view and returned; the result comes through the event
    // loop, so nothing is on screen yet however fast the worker is.
    QCOMPARE(w.RequestedGeneration(), 1u);
    QCOMPARE(w.ShownGeneration(), 0u);
    QCOMPARE(w.Model()->rowCount(), 0);
    // A second request overtakes the first: only its result is shown.
    w.Refresh();
    QCOMPARE(w.RequestedGeneration(), 2u);
    QVERIFY(WaitShown(w));
    QCOMPARE(shown.count(), 1);
    QCOMPARE(shown.at(0).at(0).value<std::uint64_t>(), 2u);
    QCOMPARE(w.Model()->rowCount(), 1000);
}

void ScheduleFmTest::doubleClickChoosesTheRecord_data() {
    QTest::addColumn<int>("tail");  // lines after the last whole record
    QTest::addColumn<int>("row");
    QTest::newRow("a whole record") << 0 << 4;
    QTest::newRow("an incomplete last record") << 3 << 7;
}

void ScheduleFmTest::doubleClickChoosesTheRecord() {
    QFETCH(int, tail);
    QFETCH(int, row);
    main_ = Main{};
    main_.records = Fixture();
    for (int i = 0; i < tail; ++i) main_.records.push_back(i == 0 ? "2" : "");
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.Model()->rowCount(), tail == 0 ? 7 : 8);
    if (tail != 0) {
        QCOMPARE(Cell(w, row, ScheduleModel::kStatus),
                 QStringLiteral("stops the system at its first pass: the record is cut short"));
        QCOMPARE(Cell(w, row, ScheduleModel::kRelay), QStringLiteral("2"));
    }
    QSignalSpy chosen(&w, &TScheduleFm::RecordChosen);
    const QRect cell = w.RecordView->visualRect(w.Model()->index(row, ScheduleModel::kStatus));
    QVERIFY(cell.isValid());
    // A double click as the system delivers it: press, release, then the
    // second press as a double click.
    QTest::mouseClick(w.RecordView->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(w.RecordView->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.at(0).at(0).toInt(), row);
}

void ScheduleFmTest::viewMenuOpensTheWindowAndTheEditor() {
    QTemporaryDir dir;
    auto board =
        std::make_shared<SimulatedBoard>(std::array<std::uint16_t, 3>{0x378, 0x278, 0x3BC});
    TPortIO port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
    test::ScriptedPrompter prompter;
    TIOmodFM main(port, prompter, clock_, Regional{},
                  SettingsFolders{dir.path().toStdString(), dir.path().toStdString(), false});
    main.Timer1->stop();
    main.show();
    IOmodFMProbe(main).Document().SetRecords(Fixture());

    // The menu bar: File, Mode, Port, View, Help.
    QStringList menus;
    for (QAction* a : main.menuBar()->actions()) menus << a->text();
    QCOMPARE(menus, QStringList({"&File", "&Mode", "&Port", "&View", "&Help"}));
    QCOMPARE(main.View1->actions().size(), 1);
    QCOMPARE(main.Schedule1->text(), QStringLiteral("&Schedule"));
    QCOMPARE(main.Schedule1->shortcut(), QKeySequence(QStringLiteral("Ctrl+T")));

    main.Schedule1->trigger();
    QVERIFY(main.ScheduleFm != nullptr);
    TScheduleFm& w = *main.ScheduleFm;
    QVERIFY(w.isVisible());
    QVERIFY(WaitShown(w));
    QCOMPARE(w.Model()->rowCount(), 7);

    // A double click on record 2 opens the editor there; its OK hands the list
    // back as the Edit button does, and the window follows the new list.
    int shownRecord = -1;
    QTimer::singleShot(0, main.ChanFm, [&] {
        shownRecord = static_cast<int>(main.ChanFm->RecordOffset() / 9);
        auto& edit = main.ChanFm->EditList();
        edit.erase(edit.begin() + 9 * 6, edit.end());  // the last record goes
        main.ChanFm->accept();
    });
    emit w.RecordChosen(2);
    QCOMPARE(shownRecord, 2);
    QCOMPARE(IOmodFMProbe(main).Document().Records().size(), 6u * 9u);
    QVERIFY(WaitShown(w));
    QCOMPARE(w.Model()->rowCount(), 6);

    // Esc puts it away; triggered again, the same window comes back.
    TScheduleFm* first = main.ScheduleFm;
    // The offscreen platform leaves the editor the active window after its OK.
    QApplication::setActiveWindow(&w);
    QTest::keyClick(&w, Qt::Key_Escape);
    QVERIFY(!w.isVisible());
    main.Schedule1->trigger();
    QCOMPARE(main.ScheduleFm, first);
    QVERIFY(first->isVisible());
}

void ScheduleFmTest::returnOpensTheRecord_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("chosen");  // -1: none
    QTest::newRow("Return") << int(Qt::Key_Return) << 4 << 4;
    QTest::newRow("Enter of the keypad") << int(Qt::Key_Enter) << 1 << 1;
    QTest::newRow("a running record the editor has not") << int(Qt::Key_Return) << 2 << -1;
}

void ScheduleFmTest::returnOpensTheRecord() {
    QFETCH(int, key);
    QFETCH(int, row);
    QFETCH(int, chosen);
    main_ = Main{};
    main_.records = row == 2 ? Letters(QStringLiteral("BC")) : Fixture();
    main_.active = row == 2;
    main_.running = Letters(QStringLiteral("ABC"));
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitShown(w));
    QSignalSpy chosenSpy(&w, &TScheduleFm::RecordChosen);
    w.RecordView->setFocus();
    w.RecordView->setCurrentIndex(w.Model()->index(row, ScheduleModel::kStatus));
    QTest::keyClick(w.RecordView, static_cast<Qt::Key>(key),
                    key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    if (chosen < 0) {
        QCOMPARE(chosenSpy.count(), 0);
        // Nor does a double click there.
        const QRect cell = w.RecordView->visualRect(w.Model()->index(row, ScheduleModel::kStatus));
        QTest::mouseDClick(w.RecordView->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(chosenSpy.count(), 0);
        return;
    }
    QCOMPARE(chosenSpy.count(), 1);
    QCOMPARE(chosenSpy.at(0).at(0).toInt(), chosen);
}

void ScheduleFmTest::legendShowsAStopOnlyWhenThereIsOne() {
    // The legend of a timeline without a stop has no entry for one; a record
    // that stops the passes within the span brings it.
    const auto stopPixels = [](QWidget& legend) {
        const QImage image = legend.grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += (image.pixel(x, y) & 0xFFFFFF) == 0xFFE0E0;
        return count;
    };
    main_ = Main{};
    main_.records = Fixture();
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitShown(w));
    QVERIFY(!w.Shown().timeline.invalidAt);
    QVERIFY(!w.Legend->ShowsStop());
    QCOMPARE(stopPixels(*w.Legend), 0);
    const int without = w.Legend->sizeHint().width();

    Append(main_.records, {"9", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30)});
    w.Refresh();
    QVERIFY(WaitShown(w));
    QVERIFY(w.Shown().timeline.invalidAt);
    QVERIFY(w.Legend->ShowsStop());
    QVERIFY(w.Legend->sizeHint().width() > without);
    QCoreApplication::processEvents();
    QVERIFY(stopPixels(*w.Legend) > 50);
}

void ScheduleFmTest::longTextsAreWholeAtTheDefaultSize() {
    // The longest texts of the Days and Status columns: every weekday, a stop
    // later in the span; and further down than the widths are measured, a
    // longer status still, whose whole text is its tooltip.
    main_ = Main{};
    main_.records = Fixture();
    Append(main_.records, {"7", Daily(8), Daily(9), "0", "0", "1111111"});
    Append(main_.records, {"7", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30), "1.5", "x"});
    for (int i = 0; i < 60; ++i)
        Append(main_.records, {"1", Dated(2003, 12, 20, 8), Dated(2003, 12, 20, 9)});
    Append(main_.records,
           {"6", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30), "2.5", "toggle"});
    TScheduleFm w(main_.Source(), clock_, '.');
    w.adjustSize();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitShown(w));
    QCoreApplication::processEvents();
    QTableView& table = *w.RecordView;
    for (const auto& [row, column] :
         {std::pair{7, int(ScheduleModel::kDays)}, std::pair{8, int(ScheduleModel::kStatus)}}) {
        const QString text = Cell(w, row, column);
        QVERIFY2(table.columnWidth(column) >=
                     table.sizeHintForIndex(w.Model()->index(row, column)).width(),
                 qPrintable(text));
    }
    QCOMPARE(Cell(w, 7, ScheduleModel::kDays), QStringLiteral("Sun Mon Tue Wed Thu Fri Sat"));
    QCOMPARE(table.horizontalScrollBar()->maximum(), 0);
    // Wherever a text is, its tooltip holds it whole.
    const int last = w.Model()->rowCount() - 1;
    for (const int column : {int(ScheduleModel::kDays), int(ScheduleModel::kStatus)}) {
        for (const int row : {7, 8, last}) {
            const QString tip =
                w.Model()->data(w.Model()->index(row, column), Qt::ToolTipRole).toString();
            const QString text = Cell(w, row, column);
            if (text.isEmpty()) continue;
            QVERIFY2(tip.startsWith(text), qPrintable(tip));
        }
    }
    QVERIFY(Cell(w, last, ScheduleModel::kStatus).contains(QStringLiteral("toggle OFF line")));
}

void ScheduleFmTest::widenedWindowStaysOnTheScreen() {
    // The widest table there is: while active, a record that stops the
    // system later in both status columns. Opened in the middle of the
    // screen, as the main window opens it, it widens within the screen (run
    // on a 1920 and on a 1280 pixel wide screen).
    main_ = Main{};
    main_.records = Fixture();
    Append(main_.records,
           {"7", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30), "1.5", "x", test::kNoDays});
    main_.records[7 * kRecordLines + kDaysLine] = "1111111";
    main_.records[7 * kRecordLines + kOnLine] = Daily(18);
    main_.records[7 * kRecordLines + kOffLine] = Daily(20);
    main_.active = true;
    main_.running = main_.records;
    TScheduleFm w(main_.Source(), clock_, '.');
    CentreOnScreen(w);
    const int opened = w.width();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitShown(w));
    QCoreApplication::processEvents();
    QVERIFY2(Cell(w, 7, ScheduleModel::kRunning).startsWith(QStringLiteral("stops the system at")),
             qPrintable(Cell(w, 7, ScheduleModel::kRunning)));
    const QRect room = w.screen()->availableGeometry();
    QVERIFY(w.width() > opened);
    QVERIFY2(room.contains(w.frameGeometry()),
             qPrintable(QStringLiteral("frame %1,%2 %3x%4 on a screen %5 wide")
                            .arg(w.frameGeometry().x())
                            .arg(w.frameGeometry().y())
                            .arg(w.frameGeometry().width())
                            .arg(w.frameGeometry().height())
                            .arg(room.width())));
    // Where the screen has the room, every column shows its whole text.
    const QTableView& table = *w.RecordView;
    if (room.width() >= 1920) QCOMPARE(table.horizontalScrollBar()->maximum(), 0);
}

void ScheduleFmTest::tableIsCopiedTabSeparated() {
    main_ = Main{};
    main_.records = Fixture();
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitShown(w));
    QGuiApplication::clipboard()->clear();
    // Ctrl+C on the table: every row, not the current one alone.
    w.RecordView->setFocus();
    w.RecordView->setCurrentIndex(w.Model()->index(3, 2));
    QTest::keySequence(w.RecordView, QKeySequence::Copy);
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 1 + 7 + 1);  // the header, the rows, the end of the last line
    QCOMPARE(lines.last(), QString());
    // Inactive: no running copy's column.
    QCOMPARE(lines[0], QStringLiteral("No.\tRelay\tON\tOFF\tDays\tToggle\tStatus"));
    QCOMPARE(lines[3], QStringLiteral("2\t8\t2003-12-24 18:00:00\t2003-12-26 08:30:00\t\t"
                                      "1.5 s on, 0.5 s off\twaiting (ON 2003-12-24 18:00:00)"));
    QCOMPARE(lines[2].split(QLatin1Char('\t'))[4], QStringLiteral("Mon Tue Wed Thu Fri"));
    for (const QString& line : lines.mid(1, 7)) QCOMPARE(line.count(QLatin1Char('\t')), 6);

    // Active, with a running record the editor does not have: its row too,
    // and the running copy's column.
    main_.active = true;
    main_.running = main_.records;
    main_.records.erase(main_.records.begin(), main_.records.begin() + kRecordLines);
    QVERIFY(QTest::qWaitFor(
        [&w] { return Cell(w, 6, ScheduleModel::kStatus) == "not in the editor"; }, 20'000));
    QVERIFY(WaitShown(w));
    w.CopyButt->click();
    const QStringList active = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(active.size(), 1 + 7 + 1);
    QVERIFY(active[0].endsWith(QStringLiteral("\tStatus\tRunning copy")));
    QCOMPARE(active[7].split(QLatin1Char('\t')).mid(0, 2), QStringList({"", "3"}));
    QVERIFY(active[7].endsWith(QStringLiteral("\tnot in the editor\twaiting")));
}

void ScheduleFmTest::csvQuoting_data() {
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QString>("csv");
    QTest::newRow("plain") << QList<QStringList>{{"a", "b"}, {"1", ""}}
                           << QStringLiteral("a,b\r\n1,\r\n");
    QTest::newRow("a comma") << QList<QStringList>{{"1.5 s on, 0.5 s off", "x"}}
                             << QStringLiteral("\"1.5 s on, 0.5 s off\",x\r\n");
    QTest::newRow("double quotes")
        << QList<QStringList>{{"with \"Fatal error in time data.\"", "9\""}}
        << QStringLiteral("\"with \"\"Fatal error in time data.\"\"\",\"9\"\"\"\r\n");
    QTest::newRow("line breaks") << QList<QStringList>{{"a\nb", "c\rd"}}
                                 << QStringLiteral("\"a\nb\",\"c\rd\"\r\n");
    QTest::newRow("outer blanks") << QList<QStringList>{{" 8", "8 ", "a b"}}
                                  << QStringLiteral("\" 8\",\"8 \",a b\r\n");
    QTest::newRow("a semicolon and a tab stay plain")
        << QList<QStringList>{{"a;b", "c\td"}} << QStringLiteral("a;b,c\td\r\n");
}

void ScheduleFmTest::csvQuoting() {
    QFETCH(QList<QStringList>, rows);
    QFETCH(QString, csv);
    QCOMPARE(TScheduleFm::CsvText(rows), csv);
}

void ScheduleFmTest::tableIsSavedAsCsv() {
    // A relay line with a double quote, as a loaded file may hold, and a
    // toggle pattern with a comma: both quoted.
    main_ = Main{};
    main_.records = Fixture();
    Append(main_.records, {"9\"", Dated(2003, 12, 24, 18), Dated(2003, 12, 26, 8, 30)});
    TScheduleFm w(main_.Source(), clock_, '.');
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(WaitShown(w));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("table"));
    // The button asks for the file; the suffix is added to a name without one.
    bool asked = false;
    QTimer::singleShot(0, &w, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) return;
        asked = true;
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        dialog->selectFile(file);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    w.SaveCsvButt->click();
    QVERIFY(asked);
    QFile in(file + QStringLiteral(".csv"));
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(in.readAll());
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 1 + 8 + 1);
    QCOMPARE(lines[0], QStringLiteral("No.,Relay,ON,OFF,Days,Toggle,Status"));
    QCOMPARE(lines[3], QStringLiteral("2,8,2003-12-24 18:00:00,2003-12-26 08:30:00,,"
                                      "\"1.5 s on, 0.5 s off\",waiting (ON 2003-12-24 18:00:00)"));
    QVERIFY2(lines[8].startsWith(QStringLiteral("7,\"9\"\"\",")), qPrintable(lines[8]));
    QCOMPARE(text.count(QLatin1Char('\n')), text.count(QStringLiteral("\r\n")));

    // A file that cannot be written says so.
    const QString error = w.WriteCsv(dir.filePath(QStringLiteral("missing/table.csv")));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot create file")), qPrintable(error));
}

QTEST_MAIN(ScheduleFmTest)
#include "ScheduleFmTest.moc"
