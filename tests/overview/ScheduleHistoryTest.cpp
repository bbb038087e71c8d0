// The schedule window with named relays and with what was switched before
// now: the names in the table, the lanes' labels and the next switches; the
// past 24 hours of the timeline drawn from the switch history, apart from
// the records' future; the list of what switched and why; and the main
// window feeding both from its relays.txt and its own port writes.

#include <QFile>
#include <QFontMetricsF>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/IOmodFM.h"
#include "overview/ScheduleFm.h"
#include "overview/ScheduleModel.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/NumberText.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Records.h"
#include "tests/widgets/ScriptedPrompter.h"

using namespace tav;
using namespace tav::overview;

namespace {

// Wednesday 24 December 2003, 17:00.
const DateTime kNow = test::ClockReading(2003, 12, 24, 17);
constexpr double kHour = 1.0 / 24;

using test::Append;
using test::Dated;

// Relay 3 at 18:00, relay 8 at 19:00, relay 2 at 20:00, all off the next morning.
RecordList Records() {
    RecordList list;
    Append(list, {"3", Dated(2003, 12, 24, 18), Dated(2003, 12, 25, 8)});
    Append(list, {"8", Dated(2003, 12, 24, 19), Dated(2003, 12, 25, 8)});
    Append(list, {"2", Dated(2003, 12, 24, 20), Dated(2003, 12, 25, 8)});
    return list;
}

// Names a user may type: another script and an emoji, the 32 code points a
// name may have, and the characters that break markup.
RelayNames Names() {
    RelayNames names;
    names[2] = "Pump";
    names[7] = "\u0416\u0443\u043A e\u0301e\u0301 \U0001F331\u6C34\u6CF5 abcdefghijklmnopqrs";
    names[4] = "<b>Fan</b> & \"Co\"";
    return names;
}

struct Main {
    RecordList records;
    RecordList running;
    RelayNames names;
    std::optional<SwitchHistory> history;

    ScheduleSource Source() {
        return {[this]() -> const RecordList& { return records; },
                [] { return Mode::Both; },
                [] { return false; },
                [this]() -> const RecordList& { return running; },
                [] { return std::int32_t{0}; },
                [this]() -> const RelayNames& { return names; },
                [this]() -> const SwitchHistory* { return history ? &*history : nullptr; }};
    }
};

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QStringList Items(const QListWidget& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) texts << list.item(i)->text();
    return texts;
}

bool WaitShown(TScheduleFm& w) {
    return QTest::qWaitFor([&w] { return w.ShownGeneration() == w.RequestedGeneration(); }, 20'000);
}

}  // namespace

class ScheduleHistoryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void namesInTheTableTheLanesAndTheMoments();
    void pastIsDrawnFromTheHistory();
    void switchedListNamesTheRelaysNewestFirst();
    void mainWindowFeedsNamesAndItsOwnWrites();

private:
    QTemporaryDir config_;
    test::FakeClock clock_{kNow};
};

void ScheduleHistoryTest::initTestCase() {
    QVERIFY(config_.isValid());
    TScheduleFm::SetPreferencesFolder(config_.path());
}

void ScheduleHistoryTest::namesInTheTableTheLanesAndTheMoments() {
    Main main;
    main.records = Records();
    main.names = Names();
    TScheduleFm w(main.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    // The table: a named relay by RelayText, another by its number.
    const auto cell = [&](int row) {
        return w.Model()->data(w.Model()->index(row, ScheduleModel::kRelay)).toString();
    };
    QCOMPARE(cell(0), QStringLiteral("Relay 3 (Pump)"));
    QCOMPARE(cell(1), Q(RelayText(8, main.names)));
    QCOMPARE(cell(2), QStringLiteral("2"));
    // The lanes: every label is its relay's RelayText, whole, in a column
    // wide enough for the longest.
    const TimelineData& t = w.Shown().timeline;
    const QFontMetricsF metrics(w.Timeline->font());
    // (At the window's default width; a narrow one cuts the labels at a third of it.)
    const TimelineGeometry g = TimelineLayout(QRectF(0, 0, 1000, 300), t, &metrics);
    QCOMPARE(TimelineLayout(QRectF(0, 0, 300, 300), t, &metrics).labelWidth, 100.0);
    for (int r = 0; r < kRelayCount; ++r) {
        QCOMPARE(LaneLabel(t, r), Q(RelayText(r + 1, main.names)));
        QVERIFY2(metrics.horizontalAdvance(LaneLabel(t, r)) <= g.labelWidth - 8.0,
                 qPrintable(LaneLabel(t, r)));
    }
    QVERIFY(g.lanes.left() >= metrics.horizontalAdvance(LaneLabel(t, 7)));
    // Narrowed, a long label is cut on the lane, whole in its tooltip.
    w.Timeline->resize(360, w.Timeline->height());
    const TimelineGeometry narrow = TimelineLayout(QRectF(w.Timeline->rect()), t, &metrics);
    const QPointF onLabel(narrow.lanes.left() / 2, narrow.Lane(7).center().y());
    QVERIFY(metrics.horizontalAdvance(LaneLabel(t, 7)) > narrow.labelWidth);
    QCOMPARE(w.Timeline->ToolTipAt(onLabel), Q(RelayText(8, main.names)));
    QCOMPARE(w.Timeline->ToolTipAt(narrow.Lane(7).center()), QString());
    // The next switches.
    const QStringList moments = Items(*w.MomentsList);
    QCOMPARE(moments.mid(0, 3),
             QStringList({"18:00:00 relay 3 (Pump) ON",
                          Q("19:00:00 " + RelayTextInLine(8, main.names) + " ON"),
                          "20:00:00 relay 2 ON"}));
    // A name changed in the main window shows without a new request.
    main.names[1] = "Porch light";
    QVERIFY(QTest::qWaitFor([&] { return cell(2) == QStringLiteral("Relay 2 (Porch light)"); },
                            20'000));
}

void ScheduleHistoryTest::pastIsDrawnFromTheHistory() {
    Main main;
    main.records = Records();
    main.names = Names();
    // The program started ten hours ago with every relay off.
    main.history.emplace(kNow - 10 * kHour);
    SwitchHistory& h = *main.history;
    h.Written(kNow - 3 * kHour, 0x02, SwitchCause::Of(SwitchReason::Manual));    // relay 2 on
    h.Written(kNow - 1 * kHour, 0x00, SwitchCause::Of(SwitchReason::Manual));    // relay 2 off
    h.Written(kNow - 0.5 * kHour, 0x10, SwitchCause::Of(SwitchReason::Remote));  // relay 5 on
    TScheduleFm w(main.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    const TimelineData& t = w.Shown().timeline;
    QVERIFY(t.past.has_value());
    const Ms now = ToMs(kNow);
    QCOMPARE(t.past->from, now - kDayMs);
    QCOMPARE(t.past->keptFrom, ToMs(kNow - 10 * kHour));
    QCOMPARE(TimelineStart(t), now - kDayMs);
    // Relay 2 from three hours to one hour ago; relay 5 from half an hour ago
    // to now; nothing else, though the records put relays 3, 8 and 2 on later.
    for (int r = 0; r < kRelayCount; ++r) {
        std::vector<PastStretch> expected;
        if (r == 1) expected = {{ToMs(kNow - 3 * kHour), ToMs(kNow - kHour)}};
        if (r == 4) expected = {{ToMs(kNow - 0.5 * kHour), now}};
        QCOMPARE(t.past->lanes[static_cast<std::size_t>(r)], expected);
    }
    // As drawn: the past's bars lie at their moments, left of now; the
    // records' bars right of it.
    const QRectF area(0, 0, 1000, TimelineHeight(t));
    const TimelineGeometry g = TimelineLayout(area, t);
    const double nowX = g.XAt(now, TimelineStart(t), t.to);
    QVERIFY(nowX > g.lanes.left() + g.lanes.width() / 4);  // a day back of a day ahead
    const std::vector<QRectF> relay2 = PastBars(g, t, 1);
    QCOMPARE(relay2.size(), 1u);
    QCOMPARE(relay2[0].left(), g.XAt(ToMs(kNow - 3 * kHour), TimelineStart(t), t.to));
    QCOMPARE(relay2[0].right(), g.XAt(ToMs(kNow - kHour), TimelineStart(t), t.to));
    QVERIFY(g.Lane(1).contains(relay2[0]));
    const std::vector<QRectF> relay5 = PastBars(g, t, 4);
    QCOMPARE(relay5.size(), 1u);
    QCOMPARE(relay5[0].right(), nowX);
    QVERIFY(PastBars(g, t, 2).empty());
    QCOMPARE(t.lanes[2].front().begin, ToMs(kNow + kHour));  // the future from the preview
    QVERIFY(g.XAt(t.lanes[2].front().begin, TimelineStart(t), t.to) > nowX);
    // Without a history the drawing starts at now, as before.
    TimelineData future = t;
    future.past.reset();
    QCOMPARE(TimelineStart(future), now);
    QVERIFY(PastBars(g, future, 1).empty());
}

void ScheduleHistoryTest::switchedListNamesTheRelaysNewestFirst() {
    Main main;
    main.names = Names();
    main.history.emplace(kNow - 30 * kHour);
    SwitchHistory& h = *main.history;
    h.Written(kNow - 26 * kHour, 0x01, SwitchCause::Of(SwitchReason::Manual));  // older than a day
    SwitchCause byRecord = SwitchCause::Of(SwitchReason::Record);
    byRecord.records[2] = 0;
    h.Written(kNow - 2 * kHour, 0x05, byRecord);
    h.Written(kNow - 1 * kHour, 0x15, SwitchCause::Of(SwitchReason::Remote));
    TScheduleFm w(main.Source(), clock_, '.');
    w.show();
    QVERIFY(WaitShown(w));
    QCOMPARE(Items(*w.SwitchedList),
             QStringList({"16:00:00 relay 5 (<b>Fan</b> & \"Co\") ON, remote command",
                          "15:00:00 relay 3 (Pump) ON, record 0"}));
    // The relay switched on 26 hours ago is on all through the day shown.
    QCOMPARE(w.Shown().timeline.past->lanes[0],
             std::vector<PastStretch>({{ToMs(kNow) - kDayMs, ToMs(kNow)}}));
    // A new switch shows without a new request; the entry older than a day
    // is gone from the history itself.
    const std::uint64_t generation = w.RequestedGeneration();
    h.Written(kNow, 0x00, SwitchCause::Of(SwitchReason::Stop));
    QVERIFY(QTest::qWaitFor([&] { return w.SwitchedList->count() == 5; }, 20'000));
    // As now moving on: the same generation, so that a relay pulsing fast
    // never drops every result as overtaken.
    QCOMPARE(w.RequestedGeneration(), generation);
    QCOMPARE(
        Items(*w.SwitchedList).mid(0, 3),
        QStringList({"17:00:00 relay 5 (<b>Fan</b> & \"Co\") OFF, the stop",
                     "17:00:00 relay 3 (Pump) OFF, the stop", "17:00:00 relay 1 OFF, the stop"}));
}

void ScheduleHistoryTest::mainWindowFeedsNamesAndItsOwnWrites() {
    QTemporaryDir dir;
    {
        QFile names(dir.filePath(QStringLiteral("relays.txt")));
        QVERIFY(names.open(QIODevice::WriteOnly));
        names.write("Porch light\n\nPump\n\n\n\n\n\n");
    }
    auto board = std::make_shared<SimulatedBoard>();
    TPortIO port(MakeSimulatedBackend(board), [](std::chrono::milliseconds) {});
    test::ScriptedPrompter prompter;
    TIOmodFM main(port, prompter, clock_, Regional{},
                  SettingsFolders{dir.path().toStdString(), dir.path().toStdString(), false});
    main.Timer1->stop();
    main.show();
    main.Timer1Timer();  // the start-up
    RecordList records;
    Append(records,
           {"1", Dated(2003, 12, 24, 12), Dated(2003, 12, 25, 8)});  // on at the first pass
    IOmodFMProbe(main).Document().SetRecords(records);
    main.ActiveButt->click();
    QCOMPARE(IOmodFMProbe(main).Active(), 1);
    main.Timer1Timer();  // record 0 puts relay 1 on
    QCOMPARE(board->Data(1), 0x01);
    main.SetButtons[2]->click();
    main.WriteButt->click();  // by hand: relay 3 alone
    QCOMPARE(board->Data(1), 0x04);

    main.Schedule1->trigger();
    TScheduleFm& w = *main.ScheduleFm;
    QVERIFY(WaitShown(w));
    QCOMPARE(Items(*w.SwitchedList),
             QStringList({"17:00:00 relay 3 (Pump) ON, manual button",
                          "17:00:00 relay 1 (Porch light) OFF, manual button",
                          "17:00:00 relay 1 (Porch light) ON, record 0"}));
    QCOMPARE(LaneLabel(w.Shown().timeline, 2), QStringLiteral("Relay 3 (Pump)"));
    QCOMPARE(w.Shown().timeline.past->lanes[2],
             std::vector<PastStretch>({{ToMs(kNow), ToMs(kNow)}}));
}

QTEST_MAIN(ScheduleHistoryTest)
#include "ScheduleHistoryTest.moc"
