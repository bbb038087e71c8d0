// The record editor window on the offscreen platform: its modes, buttons and
// hand-over, with scripted message boxes, a fixed clock and fixed regional
// settings.

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "editor/ChanFm.h"
#include "editor/entry/Entry.h"
#include "schedule/TextFile.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Records.h"
#include "tests/widgets/ScriptedPrompter.h"

using namespace tav;

namespace {

// One record's nine lines as the editor stores them.
using tav::test::Record;

// 24 December 2003 18:00:00 and 26 December 2003 08:30:00.
const std::string kOn = "37979.75";
// 8.5 hours are 8.5 / 24 = 0.354166..., written with ten decimals and rounded up in the last one.
// The tests compare stored lines as text, so these digits must match the editor's output character
// for character, not just in value.
const std::string kOff = "37981.3541666667";

// Builds whole records that can be told apart: record r holds relay r + 1, ON on day 37979 + r at
// 18:00 and OFF on day 37981 + r at 12:00. The relay field alone therefore shows which record is
// on display. The window's check allows relays 1 to 8, so a larger count would give records that
// Enter refuses.
RecordList Records(int count) {
    RecordList list;
    for (int r = 0; r < count; ++r) {
        // The fraction is appended as text to a whole number, so the line never passes through
        // floating-point formatting and reads exactly "37980.75" for r = 1.
        const RecordList one = Record(std::to_string(r + 1), std::to_string(37979 + r) + ".75",
                                      std::to_string(37981 + r) + ".5");
        // The list is flat: record r takes the nine lines from index 9 * r, which is why the tests
        // reach into it with offsets such as 9 + 3.
        list.insert(list.end(), one.begin(), one.end());
    }
    return list;
}

// Two records and three lines of a third, as a file cut short reads.
RecordList CutShort() {
    RecordList list = Records(2);
    list.insert(list.end(), {std::string("5"), kOn, kOff});
    return list;
}

}  // namespace

// Each test drives a fresh TChanFm through its child widgets, found by object name, and then reads
// the fields, the record list and the scripted messages. The usual path is Open, some clicks and
// typed texts, then Enter, OK or Cancel. A slot whose name ends in _data supplies the rows for the
// slot of the same name without that ending. The prompter, clock and regional settings are shared
// with the window, so a test queues its answers or sets the time before the click that needs them.
class ChanFmTest : public QObject {
    Q_OBJECT

private:
    // Answers are queued in the order the questions will come, and what was shown is read back by
    // kind: "Confirm", "Error", "Failure" or "Inform".
    test::ScriptedPrompter prompter;
    // A leap day with a second other than zero, so a wrong day count or a dropped second shows in
    // the fields that Now and For fill.
    test::FakeClock clock{test::ClockReading(2004, 2, 29, 18, 0, 5)};
    // init() does not put this back, so a test that changes it has to restore it for the tests
    // after it.
    Regional regional{'.', QStringLiteral("HH:mm:ss")};
    // Declared after the prompter, clock and settings it is built from. Members are destroyed in
    // reverse order, so the window goes before them.
    std::unique_ptr<TChanFm> window;

    // A missing field ends the whole run through qFatal with its name, instead of a null pointer
    // being used later. Object names are matched exactly, upper and lower case included, so
    // "OffSecondedit" has to keep its small e.
    QLineEdit* Edit(const char* name) const {
        auto* edit = window->findChild<QLineEdit*>(QLatin1String(name));
        if (edit == nullptr) qFatal("no field %s", name);
        return edit;
    }
    QPushButton* Button(const char* name) const {
        auto* button = window->findChild<QPushButton*>(QLatin1String(name));
        if (button == nullptr) qFatal("no button %s", name);
        return button;
    }
    QCheckBox* Box(const char* name) const {
        auto* box = window->findChild<QCheckBox*>(QLatin1String(name));
        if (box == nullptr) qFatal("no box %s", name);
        return box;
    }
    // Records are numbered from zero. In browse mode this is the record on display; after New it
    // is the number the new record will get, for example "3" on a list of three.
    QString Label() const {
        return window->findChild<QLabel*>(QStringLiteral("RecNumLabel"))->text();
    }
    // The panel's x position tells the mode: 25 in date mode and 600 with a weekday checked, which
    // lies outside the window's width of 419.
    QFrame* DatePanel() const { return window->findChild<QFrame*>(QStringLiteral("YMDpanel")); }

    // The lines are assigned through a plain reference, which the window cannot notice, so they
    // must be in place before show(). To load another list the window has to be closed first,
    // because show() does nothing on a dialog that is already visible.
    void Open(const RecordList& lines) {
        window->EditList() = lines;
        window->show();
    }
    // click() runs the button's handler before it returns and does nothing on a disabled button,
    // so a test can also use it to show that a button is dead in some mode.
    void Click(const char* name) { Button(name)->click(); }
    // This box shows the raw lines of an incomplete record. It exists in every mode, so the tests
    // ask whether it is visible and not whether it is there.
    QPlainTextEdit* LinesMemo() const {
        return window->findChild<QPlainTextEdit*>(QStringLiteral("LinesMemo"));
    }

    // Types the twelve date/time fields, "DD MM YYYY HH MM SS" per group.
    void Type(const QString& on, const QString& off) {
        // The order of these names is the order of the words in the two texts: day, month, year,
        // hour, minute, second, first for ON and then for OFF. Swapping two names would put every
        // test's values in the wrong fields.
        static const char* const kNames[] = {"OnDayEdit",   "OnMonthEdit",   "OnYearEdit",
                                             "OnHourEdit",  "OnMinuteEdit",  "OnSecondEdit",
                                             "OffDayEdit",  "OffMonthEdit",  "OffYearEdit",
                                             "OffHourEdit", "OffMinuteEdit", "OffSecondedit"};
        const QStringList parts = (on + QLatin1Char(' ') + off).split(QLatin1Char(' '));
        // A "_" leaves its field empty, as weekday entries need for their dates. setText sends no
        // key events, so the filter on typed characters is passed by and a text such as "2x" can
        // be put in a field.
        for (int i = 0; i < 12; ++i) {
            const QString part = parts.value(i);
            Edit(kNames[i])->setText(part == QLatin1String("_") ? QString() : part);
        }
    }
    // Joins the six fields of one group with spaces, in the order Type() takes them. Six empty
    // fields give five spaces, which is the text the tests compare with to see that a group is
    // blank.
    QString Group(bool off) const {
        static const char* const kOnNames[] = {"OnDayEdit",  "OnMonthEdit",  "OnYearEdit",
                                               "OnHourEdit", "OnMinuteEdit", "OnSecondEdit"};
        static const char* const kOffNames[] = {"OffDayEdit",  "OffMonthEdit",  "OffYearEdit",
                                                "OffHourEdit", "OffMinuteEdit", "OffSecondedit"};
        QStringList texts;
        for (const char* name : off ? kOffNames : kOnNames) texts << Edit(name)->text();
        return texts.join(QLatin1Char(' '));
    }
    // Delivers the focus event straight to the widget, so the window's note of the last focused
    // group changes without an active window. The real keyboard focus does not move, so this is no
    // help for tests that read focusWidget().
    void Focus(QWidget* widget) {
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(widget, &in);
    }

private slots:
    // QtTest runs this before each test and before each data row, so rows cannot see one another's
    // records, answers or clock.
    void init() {
        // The prompter is assigned to and the clock is set, not created again, so both stay the
        // same objects for the whole run.
        prompter = test::ScriptedPrompter();
        clock.Set(test::ClockReading(2004, 2, 29, 18, 0, 5));
        window = std::make_unique<TChanFm>(prompter, clock, regional);
    }
    // QtTest calls this also when a check has failed and left the test early, so no window stays
    // open into the next test.
    void cleanup() { window.reset(); }

    void opensInBrowseModeWithTheClockRunning() {
        Open(Records(2));
        QCOMPARE(window->windowTitle(), QStringLiteral("TAV4100 Relay Timer Details"));
        QCOMPARE(window->size(), QSize(419, 256));
        // Equal minimum and maximum sizes mean the user cannot resize the window. The size does
        // change with the mode, so this is compared afresh and not as a fixed number.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!window->InEditMode());
        for (const char* name : {"NowButt", "ClearButt", "EnterButt", "EditCancelButt"}) {
            QVERIFY2(!Button(name)->isEnabled(), name);
        }
        QCOMPARE(Label(), QStringLiteral("0"));
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("1"));
        QCOMPARE(Group(false), QStringLiteral("24 12 2003 18 00 00"));
        auto* timeLabel = window->findChild<QLabel*>(QStringLiteral("TimeLabel"));
        QCOMPARE(timeLabel->text(), QStringLiteral("18:00:05"));
        auto* timer = window->findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 1000);
        // The clock moves before the tick, since the label is refreshed from the clock when the
        // timer fires and does not count seconds by itself.
        clock.Set(test::ClockReading(2004, 2, 29, 18, 0, 6));
        // The signal is raised by name, which saves waiting a second. QTimer keeps timeout private
        // to itself, so it cannot simply be emitted here.
        QMetaObject::invokeMethod(timer, "timeout");
        QCOMPARE(timeLabel->text(), QStringLiteral("18:00:06"));
        QVERIFY(Button("OKButt")->isDefault());
        window->accept();
        // Closing must stop the timer, or a hidden window would go on being refreshed every
        // second.
        QVERIFY(!timer->isActive());
    }

    // Tab from the first control of a mode around to it again: every control it
    // reaches is in view, and they come in reading order.
    void tabStaysInViewInReadingOrder_data() {
        // The mode picks how the test sets the window up; the list holds the object names in the
        // order Tab must reach them, beginning with the control that gets the focus first.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("expected");
        const QStringList buttons = {"NowButt", "ClearButt", "EnterButt", "ForButt",
                                     "EditCancelButt"};
        const QStringList days = {"SunCB", "MonCB", "TueCB", "WedCB", "ThuCB", "FriCB", "SatCB"};
        const QStringList times = {"OnHourEdit", "OnMinuteEdit", "OnSecondEdit"};
        const QStringList offTimes = {"OffHourEdit", "OffMinuteEdit", "OffSecondedit"};
        const QStringList toggles = {"TogOnEdit", "TogOffEdit"};
        QTest::newRow("browse") << "browse"
                                << QStringList{"NewButt",  "EditButt",     "DeleteButt",
                                               "OKButt",   "DuplicateCB",  "PrevButt",
                                               "NextButt", "ClearAllButt", "CancelButt"};
        QTest::newRow("dated entry")
            << "dated"
            << QStringList{"ChannelEdit", "OnDayEdit", "OnMonthEdit", "OnYearEdit"} + times +
                   QStringList{"OffDayEdit", "OffMonthEdit", "OffYearEdit"} + offTimes + toggles +
                   days + buttons;
        // The same as the dated entry without its six date fields: with a weekday checked the date
        // panel is out of view, and Tab must not stop there. That leaves 1 + 3 + 3 + 2 + 7 + 5 =
        // 21 stops instead of 27.
        QTest::newRow("weekday entry")
            << "weekday"
            << QStringList{"ChannelEdit"} + times + offTimes + toggles + days + buttons;
    }
    void tabStaysInViewInReadingOrder() {
        QFETCH(QString, mode);
        QFETCH(QStringList, expected);
        Open(Records(1));
        window->activateWindow();
        // QApplication::focusWidget() is null as long as no window of the application is active,
        // so the walk below cannot start before this.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        if (mode == QLatin1String("browse")) {
            Button("NewButt")->setFocus();
        } else {
            Click("NewButt");
            if (mode == QLatin1String("weekday")) Box("MonCB")->setChecked(true);
            Edit("ChannelEdit")->setFocus();
        }
        QStringList order;
        const QRect inView = window->rect();
        // One round more than there are expected stops, so a surplus control ends up in the list
        // and fails the comparison, while a Tab chain that never returns to the start still ends.
        // The i > 0 test is needed because the first round stands on the starting control.
        for (int i = 0; i <= expected.size(); ++i) {
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus != nullptr);
            if (i > 0 && focus->objectName() == expected.value(0)) break;
            order << focus->objectName();
            QVERIFY2(focus->isVisible(), qPrintable(focus->objectName()));
            // isVisible() is also true for a control that was merely moved outside the window,
            // such as the date panel at x = 600. The rectangle in window coordinates is what shows
            // whether the user can see it.
            const QRect where(focus->mapTo(window.get(), QPoint(0, 0)), focus->size());
            QVERIFY2(inView.contains(where), qPrintable(focus->objectName()));
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        QCOMPARE(order, expected);
    }

    // Typing on after the OFF date lands in the OFF time, never in a control
    // out of view; Esc then still cancels as the hidden Cancel button does.
    void typingThroughTheOffRowStaysInTheEntry() {
        Open(Records(1));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        Click("NewButt");
        Edit("OffYearEdit")->setFocus();
        // Four digits fill the year. The Tab and the digits after it go to whichever widget really
        // has the focus, so a wrong tab order would send "08" elsewhere and leave the OFF hour
        // empty.
        QTest::keyClicks(Edit("OffYearEdit"), QStringLiteral("2003"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("08"));
        QCOMPARE(Edit("OffHourEdit")->text(), QStringLiteral("08"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(window->isHidden());
        // Rejected is 0, which is also the result of a dialog that has not been closed yet, so the
        // check that the window is hidden is the one that proves Esc worked.
        QCOMPARE(window->result(), int(QDialog::Rejected));
    }

    // Three records are 27 lines, so the new one gets number 27 / 9 = 3 and starts at index 27.
    // The test follows one entry from New through Enter to the stored lines and the return to
    // browse mode.
    void newOnTwentySevenLinesAppendsRecordThree() {
        Open(Records(3));
        Click("NewButt");
        QCOMPARE(Label(), QStringLiteral("3"));
        QVERIFY(window->InEditMode());
        // The window gets shorter while editing, 175 instead of 256 high, and is back at 256 once
        // the record is stored.
        QCOMPARE(window->size(), QSize(419, 175));
        QCOMPARE(window->focusWidget(), Edit("ChannelEdit"));
        QCOMPARE(Group(false), QStringLiteral("     "));
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("1"));  // the relay stays

        Edit("ChannelEdit")->setText(QStringLiteral("8"));
        Type(QStringLiteral("24 12 2003 18 00 00"), QStringLiteral("26 12 2003 08 30 00"));
        Edit("TogOnEdit")->setText(QStringLiteral("1.5"));
        Edit("TogOffEdit")->setText(QStringLiteral("0.5"));
        Click("EnterButt");

        QVERIFY(prompter.shown.empty());
        QVERIFY(!window->InEditMode());
        QCOMPARE(window->size(), QSize(419, 256));
        QCOMPARE(window->EditList().size(), std::size_t{36});
        const RecordList stored(window->EditList().begin() + 27, window->EditList().end());
        // The entry 24 December 18:00 must come back as exactly "37979.75", and the toggle texts
        // as they were typed.
        QCOMPARE(stored, Record("8", kOn, kOff, "1.5", "0.5"));
        QCOMPARE(window->RecordOffset(), std::size_t{27});
        QCOMPARE(Label(), QStringLiteral("3"));
        QCOMPARE(Edit("TogOnEdit")->text(), QStringLiteral("1.5"));
        QVERIFY(window->DataChanged());
    }

    // The day numbers are written with the regional comma, while the toggle texts keep the full
    // stop they were entered with. Both forms can therefore stand in one record.
    void storedLinesUseTheRegionalSeparator() {
        regional.decimalSeparator = ',';
        // The settings go in through the constructor, so a new window is made after the change.
        // The assignment destroys the one that init() built.
        window = std::make_unique<TChanFm>(prompter, clock, regional);
        Open({});
        Click("NewButt");
        Type(QStringLiteral("24 12 2003 18 00 00"), QStringLiteral("26 12 2003 08 30 00"));
        Edit("TogOnEdit")->setText(QStringLiteral("0.5"));
        Edit("TogOffEdit")->setText(QStringLiteral("2"));
        Click("EnterButt");
        QCOMPARE(window->EditList(), Record("1", "37979,75", "37981,3541666667", "0.5", "2"));
        // The member outlives this test and init() leaves it alone, so the full stop has to be
        // back for the tests that follow.
        regional.decimalSeparator = '.';
    }

    // Record 1 takes indexes 9 to 17. Storing it must replace those nine lines in place and leave
    // the records on either side as they were.
    void editingRecordOneReplacesLinesNineToSeventeen() {
        RecordList list = Records(3);
        list[9 + 3] = "2";
        list[9 + 4] = "1";
        list[9 + 6] = "1";  // as if left on by a schedule
        list[9 + 7] = "1";
        list[9 + 8] = "0.3";
        Open(list);
        Click("NextButt");
        QCOMPARE(Label(), QStringLiteral("1"));
        Click("EditButt");
        QVERIFY(window->InEditMode());
        // The day stays and the hour goes from 18 to 9. Since 9 / 24 = 0.375, the ON line changes
        // from 37980.75 to 37980.375.
        Edit("OnHourEdit")->setText(QStringLiteral("09"));
        Click("EnterButt");

        QVERIFY(!window->InEditMode());
        const RecordList& got = window->EditList();
        QCOMPARE(got.size(), std::size_t{27});
        QCOMPARE(RecordList(got.begin(), got.begin() + 9),
                 RecordList(list.begin(), list.begin() + 9));
        QCOMPARE(RecordList(got.begin() + 18, got.end()),
                 RecordList(list.begin() + 18, list.end()));
        QCOMPARE(got[9], std::string("2"));
        QCOMPARE(got[10], std::string("37980.375"));  // 25 December 2003 09:00
        // The two state lines were set to "1" above. Storing an edited record starts it afresh, so
        // both return to "0", and the last line becomes "2", the same text as the record's toggle
        // ON line, instead of the "0.3" that was left there.
        QCOMPARE(got[15], std::string("0"));
        QCOMPARE(got[16], std::string("0"));
        QCOMPARE(got[17], std::string("2"));
        QCOMPARE(window->RecordOffset(), std::size_t{9});
        QVERIFY(window->DataChanged());
    }

    // The rows cover which record is shown once one has gone: the one before it, or the new first
    // one when record 0 was deleted. With a No, everything stays.
    void deleteAsksThenRemovesTheRecord_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("next");  // Next presses before Delete
        QTest::addColumn<bool>("yes");
        QTest::addColumn<int>("linesAfter");
        QTest::addColumn<QString>("labelAfter");
        QTest::addColumn<QString>("relayShown");
        // With the list empty there is no record to take a relay from, and the relay field keeps
        // the "5" it showed while the date and time fields are blanked.
        QTest::newRow("onlyRecord") << 1 << 0 << true << 0 << "0"
                                    << "5";
        // Two Next presses reach record 2. Deleting it leaves 27 - 9 = 18 lines and steps back to
        // record 1, whose relay is 2.
        QTest::newRow("recordTwoShowsRecordOne") << 3 << 2 << true << 18 << "1"
                                                 << "2";
        // Here nothing comes before the deleted record, so the old record 1 moves up to number 0.
        // The label stays "0" but the relay shown goes from 1 to 2.
        QTest::newRow("recordZeroShowsNewRecordZero") << 3 << 0 << true << 18 << "0"
                                                      << "2";
        QTest::newRow("answeredNo") << 3 << 1 << false << 27 << "1"
                                    << "2";
    }
    void deleteAsksThenRemovesTheRecord() {
        QFETCH(int, records);
        QFETCH(int, next);
        QFETCH(bool, yes);
        QFETCH(int, linesAfter);
        QFETCH(QString, labelAfter);
        QFETCH(QString, relayShown);
        RecordList list = records == 1 ? Record("5", kOn, kOff) : Records(records);
        Open(list);
        for (int i = 0; i < next; ++i) Click("NextButt");
        // The answer has to be queued before the click, because the question is asked and answered
        // inside it.
        prompter.answers = {yes ? Answer::Yes : Answer::No};
        Click("DeleteButt");
        // The number in the question counts from zero like the label, so it equals the number of
        // Next presses as long as these do not wrap around.
        QCOMPARE(
            prompter.Texts("Confirm"),
            QStringList{
                QStringLiteral("This action will clear data record [%1].\n\nContinue?").arg(next)});
        QCOMPARE(window->EditList().size(), std::size_t(linesAfter));
        QCOMPARE(Label(), labelAfter);
        QCOMPARE(Edit("ChannelEdit")->text(), relayShown);
        QCOMPARE(window->DataChanged(), yes);
        if (linesAfter == 0) QCOMPARE(Group(false), QStringLiteral("     "));
    }

    // Next makes the relay field show 2 first, so the "1" expected after Delete All is a real
    // reset. Deleting a single last record, by contrast, leaves the relay field as it was.
    void deleteAllThenOkHandsBackAnEmptyList() {
        Open(Records(2));
        Click("NextButt");
        prompter.answers = {Answer::Yes};
        Click("ClearAllButt");
        QCOMPARE(prompter.Texts("Confirm"),
                 QStringList{
                     QStringLiteral("This action will clear all Relay Timer data.\n\nContinue?")});
        QVERIFY(window->EditList().empty());
        QCOMPARE(Label(), QStringLiteral("0"));
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("1"));
        QCOMPARE(Group(true), QStringLiteral("     "));
        // An empty list is a valid result: OK accepts it and reports a change, so the caller
        // learns that the records are gone.
        Click("OKButt");
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QVERIFY(window->isHidden());
        QVERIFY(window->EditList().empty());
        QVERIFY(window->DataChanged());
    }

    void deleteAllAnsweredNoChangesNothing() {
        Open(Records(2));
        prompter.answers = {Answer::No};
        Click("ClearAllButt");
        QCOMPARE(window->EditList(), Records(2));
        QVERIFY(!window->DataChanged());
    }

    void cancelClosesWithoutAChange_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancelButton") << "button";
        QTest::newRow("escapeKey") << "escape";
        QTest::newRow("escapeKeyInEditMode") << "escapeEditing";
        QTest::newRow("closeBox") << "close";
    }
    // A record is deleted first, so there is a change to give up on every way out. After the user
    // agrees to discard it, the window must report no change, although the delete did happen.
    void cancelClosesWithoutAChange() {
        QFETCH(QString, how);
        Open(Records(2));
        prompter.answers = {Answer::Yes, Answer::Yes};  // delete, then discard
        Click("DeleteButt");
        QVERIFY(window->DataChanged());
        if (how == QLatin1String("button")) {
            Click("CancelButt");
        } else if (how == QLatin1String("close")) {
            window->close();
        } else {
            if (how == QLatin1String("escapeEditing")) Click("NewButt");
            // With a field as the target, Esc first reaches the line edit and has to find its way
            // up to the window. That is the case a user meets in the middle of an entry.
            QTest::keyClick(how == QLatin1String("escape") ? static_cast<QWidget*>(window.get())
                                                           : Edit("OnHourEdit"),
                            Qt::Key_Escape);
        }
        QCOMPARE(window->result(), int(QDialog::Rejected));
        QVERIFY(window->isHidden());
        QVERIFY(!window->InEditMode());
        QVERIFY(!window->DataChanged());
        // One question for the delete and one for the discard. A third would mean that closing
        // asked twice.
        QCOMPARE(prompter.Texts("Confirm").size(), 2);
    }

    void enterKeyInBrowseModePressesOk() {
        Open(Records(1));
        // The key starts at a check box because a push button with the focus could take Return for
        // itself, and the test would then not show that OK is the default.
        QTest::keyClick(Box("DuplicateCB"), Qt::Key_Return);
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QVERIFY(window->isHidden());
        QCOMPARE(window->EditList(), Records(1));
    }

    // In edit mode the Enter key, main or keypad, stores the record as the
    // Enter button does, and the window stays open.
    void enterKeyInEditModeStoresTheRecord_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("from");  // the field with the focus
        QTest::newRow("return in a time field") << int(Qt::Key_Return) << "OnHourEdit";
        QTest::newRow("keypad enter in the relay field") << int(Qt::Key_Enter) << "ChannelEdit";
        QTest::newRow("return in a toggle field") << int(Qt::Key_Return) << "TogOffEdit";
    }
    // Enter must not reach the default OK button while editing, as that would close the window
    // with the entry lost. After the record is stored, the same key has to press OK again.
    void enterKeyInEditModeStoresTheRecord() {
        QFETCH(int, key);
        QFETCH(QString, from);
        Open(Records(1));
        Click("NewButt");
        Edit("ChannelEdit")->setText(QStringLiteral("8"));
        Type(QStringLiteral("24 12 2003 18 00 00"), QStringLiteral("26 12 2003 08 30 00"));
        QLineEdit* field = Edit(from.toLatin1().constData());
        field->setFocus();
        // The keypad's Enter has its own key code and carries the keypad modifier, so it is sent
        // the way a real keyboard would send it.
        const auto modifier = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QTest::keyClick(field, static_cast<Qt::Key>(key), modifier);
        QVERIFY(window->isVisible());
        // OK would have made this Accepted, which is 1. Zero means the dialog has not been
        // finished.
        QCOMPARE(window->result(), 0);
        QVERIFY(prompter.shown.empty());
        QVERIFY(!window->InEditMode());
        RecordList expected = Records(1);
        const RecordList added = Record("8", kOn, kOff);
        expected.insert(expected.end(), added.begin(), added.end());
        QCOMPARE(window->EditList(), expected);
        QCOMPARE(window->RecordOffset(), std::size_t{9});
        QCOMPARE(Label(), QStringLiteral("1"));
        QVERIFY(window->DataChanged());
        // Back in browse mode the key presses OK again.
        QTest::keyClick(Box("DuplicateCB"), Qt::Key_Return);
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QCOMPARE(window->EditList(), expected);
    }

    // Hour 24 is one past the last valid hour. The key is pressed in the OFF minute, so finding
    // the cursor in the ON hour shows that the failed check moved it there.
    void enterKeyWithAnInvalidEntryShowsTheMessage() {
        Open(Records(1));
        Click("NewButt");
        Type(QStringLiteral("24 12 2003 24 00 00"), QStringLiteral("26 12 2003 08 30 00"));
        QTest::keyClick(Edit("OffMinuteEdit"), Qt::Key_Return);
        QVERIFY(window->isVisible());
        QCOMPARE(prompter.Texts("Error"), QStringList{QStringLiteral("Error: ON Hour value > 23")});
        QVERIFY(window->InEditMode());
        QCOMPARE(window->focusWidget(), Edit("OnHourEdit"));
        QCOMPARE(window->EditList(), Records(1));

        // With nothing entered the key leaves edit mode as the button does.
        Click("ClearButt");
        // Clear leaves a "1" in the relay field, so a relay number alone counts as nothing
        // entered. The key then goes back to browsing without storing a record.
        QTest::keyClick(Edit("ChannelEdit"), Qt::Key_Return);
        QVERIFY(window->isVisible());
        QVERIFY(!window->InEditMode());
        QCOMPARE(Label(), QStringLiteral("0"));
        QCOMPARE(window->EditList(), Records(1));
        QVERIFY(!window->DataChanged());
    }

    // New on two records announces number 2. Entering nothing drops that number again, and the
    // record shown before, number 1 with relay 2, comes back from the list.
    void enterWithNothingEnteredShowsTheRecordAgain() {
        Open(Records(2));
        Click("NextButt");
        Click("NewButt");
        QCOMPARE(Label(), QStringLiteral("2"));
        Click("EnterButt");
        QVERIFY(prompter.shown.empty());
        QVERIFY(!window->InEditMode());
        QCOMPARE(Label(), QStringLiteral("1"));
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("2"));
        QCOMPARE(Group(false), QStringLiteral("25 12 2003 18 00 00"));
        QCOMPARE(window->EditList(), Records(2));
        QVERIFY(!window->DataChanged());
    }

    // Two kinds of refusal: "Error" for numbers that fail a check and "Failure" for texts that
    // cannot be read as a number at all. Either way the entry stays on screen to be corrected.
    void invalidEntryStaysInEditMode_data() {
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("togOn");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("checkFails") << "24 12 2003 24 00 00"
                                    << ""
                                    << "Error"
                                    << "Error: ON Hour value > 23";
        QTest::newRow("monthZero") << "24 0 2003 18 00 00"
                                   << ""
                                   << "Error"
                                   << "Error: ON date does not exist";
        // Typing cannot produce this text, as the field drops letters. It is set directly, so this
        // row exercises the conversion behind the key filter.
        QTest::newRow("pastedLetters") << "2x 12 2003 18 00 00"
                                       << ""
                                       << "Failure"
                                       << "'2x' is not a valid integer value.";
        QTest::newRow("togglePointOnly") << "24 12 2003 18 00 00"
                                         << "."
                                         << "Failure"
                                         << "'.' is not a valid floating point value.";
    }
    void invalidEntryStaysInEditMode() {
        QFETCH(QString, on);
        QFETCH(QString, togOn);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        Open(Records(1));
        Click("NewButt");
        Type(on, QStringLiteral("26 12 2003 08 30 00"));
        Edit("TogOnEdit")->setText(togOn);
        // Both toggle fields get the same text, so the message comes from the text itself and not
        // from one of the pair missing.
        Edit("TogOffEdit")->setText(togOn);
        Edit("OffHourEdit")->setFocus();
        Click("EnterButt");
        QCOMPARE(prompter.Texts(kind), QStringList{message});
        QCOMPARE(prompter.shown.size(), std::size_t{1});
        QVERIFY(window->InEditMode());
        QCOMPARE(window->EditList(), Records(1));
        QVERIFY(!window->DataChanged());
        QCOMPARE(Label(), QStringLiteral("1"));
        // Section 3 of the ON text is the hour, for example "24" in the first row. The refused
        // value must still be in its field.
        QCOMPARE(Edit("OnHourEdit")->text(), on.section(QLatin1Char(' '), 3, 3));
    }

    // Each row gives the text in the field, the keys typed and what should remain. A refused key
    // leaves the text as it was, and the keys after it are still judged one by one.
    void keyFiltersTypedCharacters_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("caretHome");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dateDropsLetters") << "OnDayEdit"
                                          << ""
                                          << "1a2" << false << "12";
        QTest::newRow("dateMaxLength") << "OnDayEdit"
                                       << ""
                                       << "123" << false << "12";
        QTest::newRow("yearFourDigits") << "OffYearEdit"
                                        << ""
                                        << "20035" << false << "2003";
        QTest::newRow("timeDropsPoint") << "OffSecondedit"
                                        << ""
                                        << "5.9" << false << "59";
        // Nine and zero are refused by the key filter because relays run from 1 to 8. A paste does
        // not pass this filter; there the check on Enter does the refusing.
        QTest::newRow("relayDropsNineAndZero") << "ChannelEdit"
                                               << ""
                                               << "90x" << false << "";
        QTest::newRow("relayTakesOneToEight") << "ChannelEdit"
                                              << ""
                                              << "7" << false << "7";
        QTest::newRow("relayOneDigitOnly") << "ChannelEdit"
                                           << "3"
                                           << "4" << false << "3";
        // The second 5 would be a second decimal, so "12.55" stops at "12.5".
        QTest::newRow("toggleOneDecimal") << "TogOnEdit"
                                          << ""
                                          << "12.55" << false << "12.5";
        QTest::newRow("toggleOnePoint") << "TogOffEdit"
                                        << ""
                                        << "1..2" << false << "1.2";
        // The rule looks at the whole text and not at the place of the caret: with a decimal
        // already present, a 3 typed at the very front is refused as well.
        QTest::newRow("toggleWholeTextRule") << "TogOnEdit"
                                             << "12.5"
                                             << "3" << true << "12.5";
        // The counterpart to the row above: "12." has no decimal yet, so a digit is accepted even
        // in front, giving "312.".
        QTest::newRow("toggleDigitBeforePoint") << "TogOnEdit"
                                                << "12."
                                                << "3" << true << "312.";
        // The letter and the comma are both dropped with a full stop as the regional separator,
        // which joins the digits to "15".
        QTest::newRow("toggleDropsLetters") << "TogOffEdit"
                                            << ""
                                            << "a1,5" << false << "15";
    }
    void keyFiltersTypedCharacters() {
        QFETCH(QString, field);
        QFETCH(QString, start);
        QFETCH(QString, typed);
        QFETCH(bool, caretHome);
        QFETCH(QString, expected);
        Open({});
        Click("NewButt");
        QLineEdit* edit = Edit(field.toLatin1().constData());
        edit->setText(start);
        // setText leaves the caret at the end, so Home is needed to type in front of the existing
        // text.
        if (caretHome) QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClicks(edit, typed);
        QCOMPARE(edit->text(), expected);
    }

    void longRelayLineShowsAsItIsButIsNotStored() {
        // The field's limit does not cut what the window shows: a loaded "10"
        // is shown, and Enter refuses it rather than store relay 10 or relay 1.
        Open(Record("10", kOn, kOff));
        // Loading a record sets the text without the one-digit limit. A cut to "1" here would show
        // a relay that the record does not name.
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("10"));
        Click("EditButt");
        // The focus is put elsewhere first, so that finding it in the relay field afterwards is
        // the work of the failed check.
        Edit("OnHourEdit")->setFocus();
        Click("EnterButt");
        QCOMPARE(prompter.Texts("Error"),
                 QStringList{QStringLiteral("Error: Relay value out of limits. [1 - 8]")});
        QVERIFY(window->InEditMode());
        QCOMPARE(window->focusWidget(), Edit("ChannelEdit"));
        QCOMPARE(window->EditList(), Record("10", kOn, kOff));
        QVERIFY(!window->DataChanged());
        // Typed over, it is stored.
        Edit("ChannelEdit")->selectAll();
        // The selected "10" is replaced by the typed digit, so the field is back within its limit
        // and the record can be stored.
        QTest::keyClicks(Edit("ChannelEdit"), QStringLiteral("4"));
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("4"));
        Click("EnterButt");
        QCOMPARE(window->EditList(), Record("4", kOn, kOff));
    }

    // Pasted text is held to a field's length as typed text is: what is
    // pasted takes the selection's place and is cut to the room left.
    void pastedTextKeepsToTheFieldLimits_data() {
        // The rows cover an empty field, a full one, a partly filled one and one whose text is
        // selected. Text is cut from the end: what fits is taken from the front of the pasted
        // text.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("start");
        QTest::addColumn<bool>("selectAll");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("relay ten") << "ChannelEdit"
                                   << "" << false << "10"
                                   << "1";
        // The selection is taken away first, which leaves room for one character. Pasting "10"
        // over "3" therefore gives "1", whereas the next row pastes without a selection and
        // changes nothing.
        QTest::newRow("relay ten over a selection") << "ChannelEdit"
                                                    << "3" << true << "10"
                                                    << "1";
        QTest::newRow("relay full") << "ChannelEdit"
                                    << "3" << false << "5"
                                    << "3";
        // Pasting is held to the length alone. A zero is no valid relay but fits the field, and
        // Enter is what refuses it.
        QTest::newRow("relay zero fits") << "ChannelEdit"
                                         << "" << false << "0"
                                         << "0";
        QTest::newRow("day of three digits") << "OnDayEdit"
                                             << "" << false << "123"
                                             << "12";
        // One of two places is taken, so of "23" just the 2 goes in and the result is "12".
        QTest::newRow("day after a digit") << "OffDayEdit"
                                           << "1" << false << "23"
                                           << "12";
        QTest::newRow("year of five digits") << "OnYearEdit"
                                             << "" << false << "20035"
                                             << "2003";
        QTest::newRow("second over a selection") << "OffSecondedit"
                                                 << "59" << true << "075"
                                                 << "07";
        // The rule of one decimal belongs to typed keys. A paste into a toggle field is taken
        // whole.
        QTest::newRow("toggle has no limit") << "TogOnEdit"
                                             << "" << false << "12.55"
                                             << "12.55";
    }
    void pastedTextKeepsToTheFieldLimits() {
        QFETCH(QString, field);
        QFETCH(QString, start);
        QFETCH(bool, selectAll);
        QFETCH(QString, pasted);
        QFETCH(QString, expected);
        // The paste shortcut and the paste() slot are different ways into the line edit, and the
        // limit has to hold on both.
        for (const bool byKey : {true, false}) {
            Open({});
            Click("NewButt");
            QLineEdit* edit = Edit(field.toLatin1().constData());
            edit->setText(start);
            edit->setFocus();
            if (selectAll) edit->selectAll();
            QApplication::clipboard()->setText(pasted);
            if (byKey) {
                QTest::keySequence(edit, QKeySequence::Paste);
            } else {
                edit->paste();
            }
            QCOMPARE(edit->text(), expected);
            // The window must be closed before the next round's Open() can show it afresh. Nothing
            // was stored, so closing asks no question.
            window->reject();
        }
    }

    // The field starts out longer than its limit, with "10" in a one-digit field. Replacing the
    // whole selection must count the room left after removal, so "45" is cut to "4" and not
    // refused outright.
    void pasteIntoALoadedLongRelayKeepsToTheLimit() {
        Open(Record("10", kOn, kOff));
        Click("EditButt");
        QLineEdit* relay = Edit("ChannelEdit");
        relay->selectAll();
        QApplication::clipboard()->setText(QStringLiteral("45"));
        QTest::keySequence(relay, QKeySequence::Paste);
        QCOMPARE(relay->text(), QStringLiteral("4"));
        // Taking characters away is never held back.
        relay->setText(QStringLiteral("4"));
        // An edit that makes the text shorter has to pass whatever the limit says, otherwise a
        // loaded text that is too long could never be corrected.
        QTest::keyClick(relay, Qt::Key_Backspace);
        QCOMPARE(relay->text(), QString());
    }

    void enterRefusesAPastedRelayOutsideOneToEight() {
        Open(Records(1));
        Click("NewButt");
        Type(QStringLiteral("24 12 2003 18 00 00"), QStringLiteral("26 12 2003 08 30 00"));
        QLineEdit* relay = Edit("ChannelEdit");
        relay->selectAll();
        QApplication::clipboard()->setText(QStringLiteral("0"));
        QTest::keySequence(relay, QKeySequence::Paste);
        QCOMPARE(relay->text(), QStringLiteral("0"));
        // Moves the cursor out of the relay field, so the check below shows that the refusal
        // brought it back.
        Edit("OffHourEdit")->setFocus();
        Click("EnterButt");
        QCOMPARE(prompter.Texts("Error"),
                 QStringList{QStringLiteral("Error: Relay value out of limits. [1 - 8]")});
        QCOMPARE(prompter.shown.size(), std::size_t{1});
        QVERIFY(window->InEditMode());
        QCOMPARE(window->focusWidget(), relay);
        QCOMPARE(window->EditList(), Records(1));
        QVERIFY(!window->DataChanged());
    }

    void backspaceAlwaysPasses() {
        Open({});
        Click("NewButt");
        QLineEdit* toggle = Edit("TogOnEdit");
        QTest::keyClicks(toggle, QStringLiteral("12.5"));
        // At "12.5" the field refuses any further digit, so a filter that also judged Backspace
        // would lock the text. Removing the 5 makes room again, and the 7 is then accepted.
        QTest::keyClick(toggle, Qt::Key_Backspace);
        QTest::keyClicks(toggle, QStringLiteral("7"));
        QCOMPARE(toggle->text(), QStringLiteral("12.7"));
    }

    void nowFillsTheGroupLastFocused() {
        Open({});
        Click("NewButt");
        Click("NowButt");  // nothing focused yet: the ON group
        QCOMPARE(Group(false), QStringLiteral("29 02 2004 18 00 05"));
        // Only the ON group was filled. The OFF group must stay blank until one of its fields has
        // had the focus.
        QCOMPARE(Group(true), QStringLiteral("     "));

        // Another time for each press, so the two groups cannot be mistaken for each other. The
        // single digits also show that day, month and time are padded to two places: "01 03 2004
        // 07 08 09".
        clock.Set(test::ClockReading(2004, 3, 1, 7, 8, 9));
        Focus(Edit("OffMinuteEdit"));
        Focus(Edit("TogOnEdit"));  // the toggle fields leave the group alone
        Click("NowButt");
        QCOMPARE(Group(true), QStringLiteral("01 03 2004 07 08 09"));
        QCOMPARE(Group(false), QStringLiteral("29 02 2004 18 00 05"));

        Focus(Edit("OnSecondEdit"));
        clock.Set(test::ClockReading(2005, 1, 2, 3, 4, 5));
        Click("NowButt");
        QCOMPARE(Group(false), QStringLiteral("02 01 2005 03 04 05"));

        // New starts again with the ON group.
        Focus(Edit("OffDayEdit"));
        Click("EditCancelButt");
        // The OFF day had the focus before the entry was cancelled. New forgets that, so the next
        // Now fills ON again and leaves OFF blank.
        Click("NewButt");
        Click("NowButt");
        QCOMPARE(Group(false), QStringLiteral("02 01 2005 03 04 05"));
        QCOMPARE(Group(true), QStringLiteral("     "));
    }

    void weekdayBoxesMoveTheDatePanel() {
        Open({});
        Click("NewButt");
        QCOMPARE(DatePanel()->x(), 25);
        Box("TueCB")->click();
        QCOMPARE(DatePanel()->x(), 600);
        // isEnabledTo() takes in the field and the parents between it and the window, so it does
        // not matter whether the field itself or the panel around it was disabled.
        QVERIFY(!Edit("OnDayEdit")->isEnabledTo(window.get()));
        QVERIFY(!Edit("OffYearEdit")->isEnabledTo(window.get()));
        QVERIFY(Edit("OnHourEdit")->isEnabled());
        // Weekday mode lasts as long as at least one day is checked. The panel comes back when the
        // last box is cleared, not when the box that started the mode is.
        Box("SatCB")->click();
        Box("TueCB")->click();
        QCOMPARE(DatePanel()->x(), 600);  // Saturday is still checked
        Box("SatCB")->click();
        QCOMPARE(DatePanel()->x(), 25);
        QVERIFY(Edit("OnDayEdit")->isEnabled());

        // A weekday record stores 1 January 2002 and shows in weekday mode.
        Box("MonCB")->click();
        // The dates are left empty here, since a weekday record repeats and needs times alone.
        Type(QStringLiteral("_ _ _ 08 00 00"), QStringLiteral("_ _ _ 17 30 00"));
        Click("EnterButt");
        QVERIFY(prompter.shown.empty());
        // Day 37257 stands in for the missing dates, with 8 / 24 = 0.3333333333 and 17.5 / 24 =
        // 0.7291666667 behind it. The days text runs from Sunday, so Monday is its second
        // character.
        QCOMPARE(window->EditList(),
                 Record("1", "37257.3333333333", "37257.7291666667", "0", "0", "0100000"));
        // With a single record Next wraps round to the same one, which loads the fields again from
        // the stored lines.
        Click("NextButt");
        QCOMPARE(DatePanel()->x(), 600);
        QVERIFY(Box("MonCB")->isChecked());

        // Clear returns to date mode with the relay field "1".
        Click("EditButt");
        Edit("ChannelEdit")->setText(QStringLiteral("6"));
        Click("ClearButt");
        QCOMPARE(DatePanel()->x(), 25);
        QVERIFY(!Box("MonCB")->isChecked());
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("1"));
        QCOMPARE(Group(false), QStringLiteral("     "));
    }

    // The shown record has both real dates and weekdays set. Duplicating it copies the field texts
    // as they are, so "05" stays "05" and is not rewritten as "5".
    void duplicateBoxKeepsTheShownRecord() {
        Open(Record("4", kOn, kOff, "05", "0.5", "1000001"));
        Box("DuplicateCB")->setChecked(true);
        Click("NewButt");
        QCOMPARE(Label(), QStringLiteral("1"));
        QCOMPARE(Edit("TogOnEdit")->text(), QStringLiteral("05"));
        QVERIFY(Box("SunCB")->isChecked() && Box("SatCB")->isChecked());
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("4"));
        Click("EnterButt");
        QCOMPARE(window->EditList().size(), std::size_t{18});
        // The weekdays win over the dates: both day numbers become 37257 while the times of day,
        // .75 and .3541666667, are kept. The first record still holds its own dates, because just
        // the new one was written.
        QCOMPARE(RecordList(window->EditList().begin() + 9, window->EditList().end()),
                 Record("4", "37257.75", "37257.3541666667", "05", "0.5", "1000001"));

        // Without it every field is emptied but the relay number stays.
        Box("DuplicateCB")->setChecked(false);
        Click("NewButt");
        QCOMPARE(Edit("TogOnEdit")->text(), QString());
        QVERIFY(!Box("SunCB")->isChecked());
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("4"));
        QVERIFY(Box("DuplicateCB")->isChecked() == false);
    }

    // The presses are played one after another from record 0. On three records "PN" goes 0, 2, 0,
    // and on a single record or an empty list every press ends at 0.
    void previousAndNextWrap_data() {
        QTest::addColumn<int>("records");
        QTest::addColumn<QString>("presses");  // P = Previous, N = Next
        QTest::addColumn<QString>("label");
        QTest::newRow("previousOnFirstGoesToLast") << 3 << "P"
                                                   << "2";
        QTest::newRow("nextOnLastGoesToFirst") << 3 << "PN"
                                               << "0";
        QTest::newRow("nextTwice") << 3 << "NN"
                                   << "2";
        QTest::newRow("emptyListPrevious") << 0 << "P"
                                           << "0";
        QTest::newRow("emptyListNext") << 0 << "N"
                                       << "0";
        QTest::newRow("oneRecord") << 1 << "NPN"
                                   << "0";
    }
    void previousAndNextWrap() {
        QFETCH(int, records);
        QFETCH(QString, presses);
        QFETCH(QString, label);
        Open(Records(records));
        for (const QChar p : presses) Click(p == QLatin1Char('P') ? "PrevButt" : "NextButt");
        QCOMPARE(Label(), label);
        // The offset counts lines, nine to a record, so it has to stay in step with the label:
        // label 2 means offset 18.
        QCOMPARE(window->RecordOffset(), std::size_t(label.toInt() * 9));
        // Records() gives record r the relay r + 1. An empty list has no relay to show, and the
        // field reads "1".
        QCOMPARE(Edit("ChannelEdit")->text(),
                 records == 0 ? QStringLiteral("1") : QString::number(label.toInt() + 1));
        QVERIFY(prompter.shown.empty());
    }

    // A list read from a hand-edited file may end in lines that make no whole
    // record. Every button keeps to whole records: the offset stays on a
    // record's first line and no button changes another record's lines.
    void listWithATailKeepsItsRecordsWhole_data() {
        // Whatever the tail, it is record 2, which can be reached and shown.
        QTest::addColumn<QStringList>("tail");
        QTest::addColumn<QString>("relay");  // what the relay field shows for it
        const QString on = QString::fromStdString(kOn);
        const QString off = QString::fromStdString(kOff);
        // An empty line holds no relay number, so the field shows "1" for it. In the rows below,
        // the first line of the tail is shown as it stands.
        QTest::newRow("one empty line") << QStringList{""} << "1";
        QTest::newRow("two empty lines") << QStringList{"", ""} << "1";
        QTest::newRow("a stray line") << QStringList{"2"} << "2";
        QTest::newRow("five lines, no days line") << QStringList{"3", on, off, "0", "0"} << "3";
        QTest::newRow("six lines") << QStringList{"3", on, off, "0", "0", "0000000"} << "3";
        QTest::newRow("eight lines")
            << QStringList{"3", on, off, "0", "0", "0000000", "0", "0"} << "3";
    }
    // Walks one list through Previous, Next, Delete and New. Any button that worked out a record's
    // place from the end of the list would land in the middle of a record here, because the number
    // of lines is no multiple of nine.
    void listWithATailKeepsItsRecordsWhole() {
        QFETCH(QStringList, tail);
        QFETCH(QString, relay);
        const int last = 2;
        RecordList tailLines;
        for (const QString& line : tail) tailLines.push_back(line.toStdString());
        // Takes the records by value and appends the tail to that copy, so each expected list is
        // built anew and none of them changes another.
        const auto withTail = [&](RecordList records) {
            records.insert(records.end(), tailLines.begin(), tailLines.end());
            return records;
        };
        Open(withTail(Records(2)));

        // Previous from the first record: the last record, on its first line.
        Click("PrevButt");
        // Reaching an incomplete record is no error: no message appears and the list is kept.
        QVERIFY(prompter.shown.empty());
        QCOMPARE(window->RecordOffset(), std::size_t(last * 9));
        QCOMPARE(Label(), QString::number(last));
        QCOMPARE(Edit("ChannelEdit")->text(), relay);
        QVERIFY(LinesMemo()->isVisible());
        // Next goes round through the records, the incomplete one included.
        for (int r = 0; r <= last; ++r) {
            Click("NextButt");
            // The walk begins on record 2, so the three presses give (3 + r) % 3 = 0, 1, 2 and the
            // offsets 0, 9 and 18.
            QCOMPARE(window->RecordOffset(), std::size_t(((last + 1 + r) % (last + 1)) * 9));
        }
        QCOMPARE(window->RecordOffset(), std::size_t(last * 9));
        QVERIFY(prompter.shown.empty());
        QCOMPARE(window->EditList(), withTail(Records(2)));

        // Delete on record 1 removes its nine lines and no other.
        Click("PrevButt");
        QCOMPARE(window->RecordOffset(), std::size_t{9});
        prompter.answers = {Answer::Yes};
        Click("DeleteButt");
        QCOMPARE(
            prompter.Texts("Confirm"),
            QStringList{QStringLiteral("This action will clear data record [1].\n\nContinue?")});
        // The tail moves up by nine lines and stays behind the one record that is left.
        QCOMPARE(window->EditList(), withTail(Records(1)));
        QCOMPARE(window->RecordOffset(), std::size_t{0});

        // A new record goes after the last complete record, before the tail.
        Click("NewButt");
        // One complete record remains, so the new one gets number 1 and pushes the tail to number
        // 2. Placed after the tail instead, its lines would be read together with the tail's as
        // one shifted record.
        QCOMPARE(Label(), QStringLiteral("1"));
        Edit("ChannelEdit")->setText(QStringLiteral("8"));
        Type(QStringLiteral("24 12 2003 18 00 00"), QStringLiteral("26 12 2003 08 30 00"));
        Click("EnterButt");
        QCOMPARE(prompter.Texts("Error"), QStringList{});
        RecordList expected = Records(1);
        const RecordList added = Record("8", kOn, kOff);
        expected.insert(expected.end(), added.begin(), added.end());
        QCOMPARE(window->EditList(), withTail(expected));
        QCOMPARE(window->RecordOffset(), std::size_t{9});
        QCOMPARE(Label(), QStringLiteral("1"));
    }

    void buttonsDoNothingInEditModeOrOnAnEmptyList() {
        Open(Records(3));
        Click("NextButt");
        Click("NewButt");
        // Answers are queued although no question may appear. If a button did act, the Yes would
        // carry out the delete and the list comparison would fail too.
        prompter.answers = {Answer::Yes, Answer::Yes};
        for (const char* name :
             {"PrevButt", "NextButt", "NewButt", "EditButt", "DeleteButt", "ClearAllButt"}) {
            Click(name);
            QVERIFY2(window->InEditMode(), name);
            // The label keeps the number of the record being entered, 3, while the offset still
            // points at record 1, which is shown again on cancel.
            QCOMPARE(Label(), QStringLiteral("3"));
        }
        QVERIFY(prompter.shown.empty());
        QCOMPARE(window->RecordOffset(), std::size_t{9});
        QCOMPARE(window->EditList(), Records(3));
        Click("EditCancelButt");
        QCOMPARE(Label(), QStringLiteral("1"));

        // The dialog is closed before the empty list goes in, so that opening it again counts as a
        // new showing.
        window->accept();
        Open({});
        // New is left out here, because it is the one button of the group that has work to do on
        // an empty list.
        for (const char* name : {"EditButt", "DeleteButt", "ClearAllButt"}) {
            Click(name);
            QVERIFY2(!window->InEditMode(), name);
        }
        QVERIFY(prompter.shown.empty());
        QVERIFY(!window->DataChanged());
    }

    void editCancelShowsTheRecordAgain() {
        Open(Records(2));
        Click("EditButt");
        Edit("OnHourEdit")->setText(QStringLiteral("05"));
        // Checking Friday also moves the date panel away, so cancelling has to bring back the mode
        // as well as the field texts.
        Box("FriCB")->click();
        Click("EditCancelButt");
        QVERIFY(!window->InEditMode());
        QCOMPARE(Group(false), QStringLiteral("24 12 2003 18 00 00"));
        QVERIFY(!Box("FriCB")->isChecked());
        QCOMPARE(DatePanel()->x(), 25);
        QCOMPARE(window->EditList(), Records(2));
    }

    // Two ways for a line to be unreadable: "abc" is no number, while "1E10" is one but lies far
    // beyond the last date there is.
    void recordThatCannotBeShownEmptiesTheList_data() {
        QTest::addColumn<int>("badLine");
        QTest::addColumn<QString>("text");
        QTest::newRow("onLineNoNumber") << 1 << "abc";
        QTest::newRow("offLineNoDateTime") << 2 << "1E10";
    }
    void recordThatCannotBeShownEmptiesTheList() {
        QFETCH(int, badLine);
        QFETCH(QString, text);
        RecordList list = Records(2);
        // Just record 1 is spoiled. Opening shows record 0, so no message comes until Next reaches
        // the bad line.
        list[9 + badLine] = text.toStdString();
        Open(list);
        QVERIFY(prompter.shown.empty());
        Click("NextButt");
        QCOMPARE(prompter.Texts("Error"), QStringList{QStringLiteral("Error in data list")});
        // The whole list is dropped, the good record included, yet this does not count as a change
        // made by the user.
        QVERIFY(window->EditList().empty());
        QCOMPARE(window->RecordOffset(), std::size_t{0});
        QCOMPARE(Label(), QStringLiteral("0"));
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("1"));
        QVERIFY(!window->DataChanged());
    }

    void incompleteLastRecordIsReachedAndShownAsItIs() {
        Open(CutShort());
        QVERIFY(!LinesMemo()->isVisible());
        Click("NextButt");
        Click("NextButt");
        QCOMPARE(window->RecordOffset(), std::size_t{18});
        QCOMPARE(Label(), QStringLiteral("2"));
        QVERIFY(prompter.shown.empty());
        QCOMPARE(window->EditList(), CutShort());
        QVERIFY(LinesMemo()->isVisible());
        // The lines that are present are named one per row, and the count tells how many of the
        // nine there are. The texts are the raw ones from the list and not dates made from them.
        QCOMPARE(
            LinesMemo()->toPlainText(),
            QStringLiteral("Record 2 is incomplete: 3 of 9 lines.\n  relay: 5\n  ON: 37979.75\n"
                           "  OFF: 37981.3541666667\nEdit completes it; Delete removes it."));
        // The fields hold what reads, for Edit.
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("5"));
        QCOMPARE(Group(false), QStringLiteral("24 12 2003 18 00 00"));
        // Next wraps to the first record, Previous from it reaches the tail.
        Click("NextButt");
        QCOMPARE(Label(), QStringLiteral("0"));
        QVERIFY(!LinesMemo()->isVisible());
        Click("PrevButt");
        QCOMPARE(Label(), QStringLiteral("2"));
        QVERIFY(LinesMemo()->isVisible());
        // Opened at that record, as the schedule window's double click asks.
        window->reject();
        // The offset is set while the window is hidden, and showing the window then starts at that
        // record. 18 is the first line of the tail.
        window->SetRecordOffset(18);
        Open(CutShort());
        QCOMPARE(Label(), QStringLiteral("2"));
        QVERIFY(LinesMemo()->isVisible());
    }

    void incompleteLastRecordCanBeDeleted() {
        window->SetRecordOffset(18);
        Open(CutShort());
        prompter.answers = {Answer::Yes};
        Click("DeleteButt");
        QCOMPARE(
            prompter.Texts("Confirm"),
            QStringList{QStringLiteral("This action will clear data record [2].\n\nContinue?")});
        // Just the three lines of the tail go, not nine, and the last whole record is shown.
        QCOMPARE(window->EditList(), Records(2));
        QCOMPARE(Label(), QStringLiteral("1"));
        QVERIFY(!LinesMemo()->isVisible());
        QVERIFY(window->DataChanged());
    }

    // Edit takes the relay, ON and OFF from the three lines that exist, and the test adds the
    // toggle times. Enter then writes nine lines in place of three, so the list becomes three
    // whole records.
    void incompleteLastRecordCanBeCompleted() {
        window->SetRecordOffset(18);
        Open(CutShort());
        Click("EditButt");
        QVERIFY(window->InEditMode());
        QVERIFY(!LinesMemo()->isVisible());
        Edit("TogOnEdit")->setText(QStringLiteral("2"));
        Edit("TogOffEdit")->setText(QStringLiteral("1"));
        Click("EnterButt");
        QVERIFY(prompter.shown.empty());
        QVERIFY(!window->InEditMode());
        RecordList expected = Records(2);
        const RecordList completed = Record("5", kOn, kOff, "2", "1");
        expected.insert(expected.end(), completed.begin(), completed.end());
        QCOMPARE(window->EditList(), expected);
        QVERIFY(!LinesMemo()->isVisible());
    }

    // The window remembers its offset between showings. Here it is 27 from a list of four records,
    // and a list of two has just 18 lines, so it has to fall back to 9, the last record, and to 0
    // for an empty list.
    void opensOnTheLastRecordWhenTheListGotShorter() {
        Open(Records(4));
        Click("PrevButt");
        QCOMPARE(Label(), QStringLiteral("3"));
        window->accept();
        Open(Records(2));
        QVERIFY(prompter.shown.empty());
        QCOMPARE(window->EditList(), Records(2));
        QCOMPARE(window->RecordOffset(), std::size_t{9});
        QCOMPARE(Label(), QStringLiteral("1"));
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("2"));
        window->accept();
        Open({});
        QCOMPARE(window->RecordOffset(), std::size_t{0});
        QCOMPARE(Label(), QStringLiteral("0"));
    }

    void okWithoutAChangeReportsNone() {
        Open(Records(2));
        Click("NextButt");
        Click("OKButt");
        QCOMPARE(window->result(), int(QDialog::Accepted));
        QCOMPARE(window->EditList(), Records(2));
        QVERIFY(!window->DataChanged());
    }

    // The flag belongs to one showing. Left over from the last one, it would report a change to
    // records that were merely looked at.
    void dataChangedStartsAtZeroEachShowing() {
        Open(Records(1));
        prompter.answers = {Answer::Yes};
        Click("DeleteButt");
        QVERIFY(window->DataChanged());
        Click("OKButt");
        Open(Records(1));
        QVERIFY(!window->DataChanged());
    }

    // Every way of cancelling asks before records typed or deleted since the
    // window opened are dropped; No keeps the window open with them.
    void cancelWithChangedRecordsAsks_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("discard");
        for (const char* how : {"button", "escape", "escapeEditing", "close"}) {
            // Four ways of closing, each answered with Yes and with No, make eight rows. The row
            // name is built from the way, so a failure tells which one it was.
            QTest::addRow("%s, discarded", how) << how << true;
            QTest::addRow("%s, kept", how) << how << false;
        }
    }
    void cancelWithChangedRecordsAsks() {
        QFETCH(QString, how);
        QFETCH(bool, discard);
        Open(Records(1));
        // A record entered, then New, as a user goes on to the next one.
        Click("NewButt");
        Edit("ChannelEdit")->setText(QStringLiteral("8"));
        Type(QStringLiteral("24 12 2003 18 00 00"), QStringLiteral("26 12 2003 08 30 00"));
        Click("EnterButt");
        Click("NewButt");
        // For "escapeEditing" the second New is left open, so Esc arrives in the middle of an
        // entry while an earlier record is already stored.
        if (how != QLatin1String("escapeEditing")) Click("EditCancelButt");
        RecordList typed = Records(1);
        const RecordList added = Record("8", kOn, kOff);
        typed.insert(typed.end(), added.begin(), added.end());
        QCOMPARE(window->EditList(), typed);
        // Cleared so that the question below is the only message left to compare, and the count
        // shows it was asked once.
        prompter.shown.clear();
        prompter.answers = {discard ? Answer::Yes : Answer::No};
        if (how == QLatin1String("button")) {
            Click("CancelButt");
        } else if (how == QLatin1String("close")) {
            window->close();
        } else {
            QTest::keyClick(how == QLatin1String("escape") ? static_cast<QWidget*>(window.get())
                                                           : Edit("OnHourEdit"),
                            Qt::Key_Escape);
        }
        QCOMPARE(prompter.Texts("Confirm"),
                 QStringList{QStringLiteral("Discard the changes to the records?")});
        QCOMPARE(window->isHidden(), discard);
        if (discard) {
            QCOMPARE(window->result(), int(QDialog::Rejected));
            QVERIFY(!window->DataChanged());
        } else {
            // After a No the record typed before must still be there and still count as a change,
            // since the user may go on to OK.
            QCOMPARE(window->EditList(), typed);
            QVERIFY(window->DataChanged());
            // OK still hands the records over.
            Click("OKButt");
            QCOMPARE(window->result(), int(QDialog::Accepted));
            QCOMPARE(window->EditList(), typed);
        }
    }

    // Nothing to lose: the window closes at once, also after a record was
    // stored again as it was.
    void cancelWithoutChangedRecordsClosesAtOnce_data() {
        QTest::addColumn<bool>("restored");
        QTest::newRow("untouched") << false;
        QTest::newRow("record stored as it was") << true;
    }
    void cancelWithoutChangedRecordsClosesAtOnce() {
        QFETCH(bool, restored);
        Open(Records(2));
        if (restored) {
            Click("EditButt");
            Click("EnterButt");
            // The change flag is set by storing, even with the same content. That no question
            // follows shows that closing goes by the records themselves and not by this flag.
            QVERIFY(window->DataChanged());
        }
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(window->isHidden());
        QCOMPARE(window->result(), int(QDialog::Rejected));
        QVERIFY(prompter.Texts("Confirm").isEmpty());
    }

    // A failed check names its field and puts the cursor there.
    void failedCheckFocusesItsField_data() {
        // Each row breaks one field and leaves the rest valid, so the message and the cursor can
        // point to one place. A "_" leaves the field empty.
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::addColumn<QString>("togOn");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("field");
        QTest::newRow("second missing") << "24 12 2003 18 00 _"
                                        << "26 12 2003 08 30 00"
                                        << ""
                                        << "Error: Times need completing: ON second is empty"
                                        << "OnSecondEdit";
        QTest::newRow("off year missing") << "24 12 2003 18 00 00"
                                          << "26 12 _ 08 30 00"
                                          << ""
                                          << "Error: Times need completing: OFF year is empty"
                                          << "OffYearEdit";
        QTest::newRow("off hour") << "24 12 2003 18 00 00"
                                  << "26 12 2003 25 30 00"
                                  << ""
                                  << "Error: OFF Hour value > 23"
                                  << "OffHourEdit";
        // New has emptied both toggle fields and just the ON one is filled again. A toggle needs
        // both times, so the cursor goes to the missing one.
        QTest::newRow("toggle off missing") << "24 12 2003 18 00 00"
                                            << "26 12 2003 08 30 00"
                                            << "1.5"
                                            << "Error: Missing Toggle OFF time"
                                            << "TogOffEdit";
    }
    void failedCheckFocusesItsField() {
        QFETCH(QString, on);
        QFETCH(QString, off);
        QFETCH(QString, togOn);
        QFETCH(QString, message);
        QFETCH(QString, field);
        Open(Records(1));
        Click("NewButt");
        Type(on, off);
        Edit("TogOnEdit")->setText(togOn);
        // The relay field is none of the expected fields, so finding the cursor in the right place
        // cannot be left over from before the check.
        Edit("ChannelEdit")->setFocus();
        Click("EnterButt");
        QCOMPARE(prompter.Texts("Error"), QStringList{message});
        QVERIFY(window->InEditMode());
        QCOMPARE(window->focusWidget(), Edit(field.toLatin1().constData()));
    }

    // A record the passes will never switch is stored, and the user is told
    // why, in the schedule's words.
    void recordThatNeverSwitchesIsStoredWithItsReason_data() {
        // The clock stands in February 2004, so the dates of 2010 are still to come and those of
        // 2003 have passed. Just a record that could never have switched is reported.
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::addColumn<QString>("days");  // the weekday boxes checked, Sunday first
        QTest::addColumn<QString>("told");  // empty: nothing to tell
        QTest::newRow("off before on") << "26 12 2010 08 30 00"
                                       << "24 12 2010 18 00 00"
                                       << "0000000"
                                       << "Status: never runs: OFF before ON";
        // The clock reads whole seconds, so a pass meets a moment of whole
        // seconds: ON equal to OFF then switches the relay for one pass, and
        // nothing is told.
        QTest::newRow("on equals off, met by a pass") << "24 12 2010 18 00 00"
                                                      << "24 12 2010 18 00 00"
                                                      << "0000000"
                                                      << "";
        // Past moments: the record has run its course, as entered.
        QTest::newRow("all in the past") << "24 12 2003 18 00 00"
                                         << "26 12 2003 08 30 00"
                                         << "0000000"
                                         << "";
        // On a weekday both times belong to the same day, so OFF at 08:00 before ON at 17:30
        // leaves no time in which the relay is on.
        QTest::newRow("off time before on time") << "_ _ _ 17 30 00"
                                                 << "_ _ _ 08 00 00"
                                                 << "0100000"
                                                 << "Status: never runs";
        QTest::newRow("runs") << "24 12 2010 18 00 00"
                              << "26 12 2010 08 30 00"
                              << "0000000"
                              << "";
        QTest::newRow("weekday runs") << "_ _ _ 08 00 00"
                                      << "_ _ _ 17 30 00"
                                      << "0100000"
                                      << "";
    }
    void recordThatNeverSwitchesIsStoredWithItsReason() {
        QFETCH(QString, on);
        QFETCH(QString, off);
        QFETCH(QString, days);
        QFETCH(QString, told);
        Open(Records(1));
        Click("NewButt");
        static const char* const kDays[] = {"SunCB", "MonCB", "TueCB", "WedCB",
                                            "ThuCB", "FriCB", "SatCB"};
        // The days text starts with Sunday, in the same order as the boxes: "0100000" checks
        // Monday.
        for (int i = 0; i < 7; ++i) Box(kDays[i])->setChecked(days[i] == QLatin1Char('1'));
        Type(on, off);
        Edit("TogOnEdit")->setText(QStringLiteral("1.5"));
        Edit("TogOffEdit")->setText(QStringLiteral("0.5"));
        Click("EnterButt");
        QVERIFY(prompter.Texts("Error").isEmpty());
        QVERIFY(!window->InEditMode());
        QCOMPARE(window->EditList().size(), std::size_t{18});
        QVERIFY(window->DataChanged());
        // The message comes under its own kind, "Inform", because the record is stored in any
        // case. The user is told about it and not asked to correct it.
        const QStringList informed = prompter.Texts("Inform");
        if (told.isEmpty()) {
            QCOMPARE(informed, QStringList());
            return;
        }
        QCOMPARE(informed.size(), 1);
        QVERIFY2(informed[0].startsWith(
                     QStringLiteral("Record 1 is stored, but it will never switch.\n\n")),
                 qPrintable(informed[0]));
        // The reason may close the message or be followed by a colon and details, so both forms
        // are accepted.
        QVERIFY2(informed[0].endsWith(told) || informed[0].contains(told + QLatin1Char(':')),
                 qPrintable(informed[0]));
    }

    // Screen readers name every field and weekday box; the titles above the
    // fields are their labels.
    void fieldsHaveAccessibleNamesAndLabels() {
        Open(Records(1));
        Click("NewButt");
        const QList<std::pair<const char*, const char*>> names = {
            {"ChannelEdit", "Relay"},        {"OnDayEdit", "ON day"},
            {"OnHourEdit", "ON hour"},       {"OffMonthEdit", "OFF month"},
            {"OffSecondedit", "OFF second"}, {"TogOnEdit", "Toggle ON"},
            {"TogOffEdit", "Toggle OFF"}};
        for (const auto& [object, name] : names) {
            // This asks the accessibility layer, as a screen reader does, so a name that comes
            // from a label would count as well as one set on the field itself.
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Edit(object));
            QVERIFY(face != nullptr);
            QCOMPARE(face->text(QAccessible::Name), QString::fromLatin1(name));
        }
        const QList<std::pair<const char*, const char*>> days = {
            {"SunCB", "Sunday"}, {"ThuCB", "Thursday"}, {"SatCB", "Saturday"}};
        for (const auto& [object, name] : days) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Box(object));
            QCOMPARE(face->text(QAccessible::Name), QString::fromLatin1(name));
        }
        // Each title labels its own field: the ON row's Hour the ON hour.
        QHash<QString, QStringList> labelled;
        // Gathers the labels by the field they are a buddy of. Each entry is a list, so comparing
        // it with a single text also shows that no second label claims the same field.
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->buddy() != nullptr) labelled[label->buddy()->objectName()] << label->text();
        }
        QCOMPARE(labelled.value("ChannelEdit"), QStringList{"Relay"});
        QCOMPARE(labelled.value("OnHourEdit"), QStringList{"Hour"});
        QCOMPARE(labelled.value("OffHourEdit"), QStringList{"Hour"});
        QCOMPARE(labelled.value("OnDayEdit"), QStringList{"Day"});
        QCOMPARE(labelled.value("OffYearEdit"), QStringList{"Year"});
        QCOMPARE(labelled.value("OffSecondedit"), QStringList{"Sec"});
        QCOMPARE(labelled.value("TogOffEdit"), QStringList{"Toggle"});
        // Every control that takes the focus has a name, in either mode.
        for (const bool editing : {true, false}) {
            // The first round runs in edit mode, then the entry is cancelled and the same controls
            // are checked in browse mode. Controls out of view are included, because findChildren
            // returns them all.
            if (!editing) Click("EditCancelButt");
            for (QWidget* w : window->findChildren<QWidget*>()) {
                if (!(w->focusPolicy() & Qt::TabFocus)) continue;
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(w);
                QVERIFY2(!face->text(QAccessible::Name).trimmed().isEmpty(),
                         qPrintable(w->objectName()));
            }
        }
    }

    // ------------------------------------------------------ on for a while

    // For... fills a dated record from the clock's second to that second plus
    // the duration, for the relay in the field, whatever the fields held: a
    // weekday and a toggle pattern go. Enter stores what the record writer
    // writes for that entry, nine lines as always.
    void forFillsADatedRecordFromNow_data() {
        QTest::addColumn<DateTime>("now");
        // A menu text must match in full, including the ampersand that marks its shortcut key.
        QTest::addColumn<QString>("choice");  // a menu item's text, or "typed:<text>"
        QTest::addColumn<QString>("on");
        QTest::addColumn<QString>("off");
        QTest::newRow("30 minutes") << test::ClockReading(2004, 2, 29, 18, 0, 5) << "&30 minutes"
                                    << "29 02 2004 18 00 05"
                                    << "29 02 2004 18 30 05";
        // The clock reads 09:59:59.999. Rounding would give 10:00:00, but the milliseconds are cut
        // off, so ON is 09:59:59 and OFF five minutes later is 10:04:59.
        QTest::newRow("5 minutes, milliseconds dropped")
            << test::ClockReading(2010, 7, 4, 9, 59, 59, 999) << "&5 minutes"
            << "04 07 2010 09 59 59"
            << "04 07 2010 10 04 59";
        QTest::newRow("15 minutes across midnight")
            << test::ClockReading(2026, 6, 15, 23, 50, 30) << "1&5 minutes"
            << "15 06 2026 23 50 30"
            << "16 06 2026 00 05 30";
        QTest::newRow("60 minutes across a month end")
            << test::ClockReading(2026, 4, 30, 23, 30, 0) << "&60 minutes"
            << "30 04 2026 23 30 00"
            << "01 05 2026 00 30 00";
        // 2028 is a leap year, so 23:15 on 28 February plus an hour falls on the 29th and not on 1
        // March.
        QTest::newRow("60 minutes onto a leap day")
            << test::ClockReading(2028, 2, 28, 23, 15, 0) << "&60 minutes"
            << "28 02 2028 23 15 00"
            << "29 02 2028 00 15 00";
        QTest::newRow("typed 45s across a year end")
            << test::ClockReading(2026, 12, 31, 23, 59, 30) << "typed:45s"
            << "31 12 2026 23 59 30"
            << "01 01 2027 00 00 15";
        // Spaces around the typed duration are ignored.
        QTest::newRow("typed 2h") << test::ClockReading(2026, 3, 1, 8, 0, 0) << "typed: 2h "
                                  << "01 03 2026 08 00 00"
                                  << "01 03 2026 10 00 00";
        // 1h30m is 90 minutes, so 23:00 on 31 January ends at 00:30 on 1 February: both units are
        // added up and the month changes.
        QTest::newRow("typed 1h30m across a month end")
            << test::ClockReading(2026, 1, 31, 23, 0, 0) << "typed:1h30m"
            << "31 01 2026 23 00 00"
            << "01 02 2026 00 30 00";
    }
    void forFillsADatedRecordFromNow() {
        QFETCH(DateTime, now);
        QFETCH(QString, choice);
        QFETCH(QString, on);
        QFETCH(QString, off);
        clock.Set(now);
        Open(Records(1));
        Click("NewButt");
        // The relay, a toggle pair and a weekday are set beforehand, so the test can see that the
        // relay stays and the other two are cleared.
        Edit("ChannelEdit")->setText(QStringLiteral("3"));
        Edit("TogOnEdit")->setText(QStringLiteral("1.5"));
        Edit("TogOffEdit")->setText(QStringLiteral("0.5"));
        Box("MonCB")->setChecked(true);
        QVERIFY(Button("ForButt")->isEnabled());
        if (choice.startsWith(QLatin1String("typed:"))) {
            auto* typed = window->findChild<QLineEdit*>(QStringLiteral("ForEdit"));
            QVERIFY(typed != nullptr);
            typed->setText(choice.mid(6));
            // mid(6) strips the "typed:" marker. The signal is emitted directly, so the menu need
            // not be open for the duration to be taken.
            emit typed->returnPressed();
        } else {
            QAction* item = nullptr;
            for (QAction* a : Button("ForButt")->menu()->actions()) {
                if (a->text() == choice) item = a;
            }
            QVERIFY2(item != nullptr, qPrintable(choice));
            item->trigger();
        }
        QVERIFY(prompter.shown.empty());
        QCOMPARE(Group(false), on);
        QCOMPARE(Group(true), off);
        QCOMPARE(Edit("ChannelEdit")->text(), QStringLiteral("3"));
        QCOMPARE(Edit("TogOnEdit")->text(), QString());
        QCOMPARE(Edit("TogOffEdit")->text(), QString());
        QVERIFY(!Box("MonCB")->isChecked());
        QCOMPARE(DatePanel()->x(), 25);  // date mode, the dates in view
        QVERIFY(Edit("OnDayEdit")->isEnabled());
        QVERIFY(window->InEditMode());
        // The focus moves to Enter, so one more key press stores the filled record.
        QCOMPARE(window->focusWidget(), Button("EnterButt"));

        Click("EnterButt");
        QVERIFY(!window->InEditMode());
        // What the record writer gives for the entry the fields show.
        const auto civil = [](const QString& digits) {
            const QStringList p = digits.split(QLatin1Char(' '));
            return EncodeDateTime({p[2].toInt(), p[1].toInt(), p[0].toInt(), p[3].toInt(),
                                   p[4].toInt(), p[5].toInt(), 0})
                .value();
        };
        // Builds the expected lines from the expected dates through the record writer, independent
        // of the window. The zeros stand for the toggle fields that For has emptied.
        TimeEntry entry;
        entry.onDateTime = civil(on);
        entry.offDateTime = civil(off);
        entry.channelText = "3";
        entry.toggleOnText = "0";
        entry.toggleOffText = "0";
        entry.daysText = "0000000";
        const auto lines = RecordLines(entry, '.');
        RecordList expected = Records(1);
        expected.insert(expected.end(), lines.begin(), lines.end());
        QCOMPARE(window->EditList().size(), std::size_t{18});
        QCOMPARE(JoinLines(window->EditList()), JoinLines(expected));
        QVERIFY(prompter.shown.empty());  // it switches: nothing to tell
    }

    // Alt+F opens the menu and one digit picks the time.
    void forTakesTwoKeystrokes() {
        Open({});
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        Click("NewButt");
        Edit("ChannelEdit")->setText(QStringLiteral("5"));
        bool menuShown = false;
        // Opening the menu may run its own event loop until the menu closes, so the key for the
        // menu is queued before Alt+F is sent. Sent afterwards, it might come when the menu is
        // gone, or the test would wait for ever.
        QTimer::singleShot(0, window.get(), [&] {
            QWidget* popup = QApplication::activePopupWidget();
            menuShown = popup != nullptr;
            if (popup != nullptr) QTest::keyClick(popup, Qt::Key_3);
        });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
        // Keeps events running until the queued key has been delivered. The flag is captured by
        // reference, so the test must not end before that.
        QTRY_VERIFY(menuShown);
        QCOMPARE(Group(false), QStringLiteral("29 02 2004 18 00 05"));
        QCOMPARE(Group(true), QStringLiteral("29 02 2004 18 30 05"));
    }

    // The messages are compared by their beginning, so a row gives just enough text to tell which
    // rule refused the duration. The limits shown are at least 1s and at most 24h.
    void forRefusesATypedTextThatIsNoDuration_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");
        QTest::newRow("no unit") << "30"
                                 << "Error: On for '30' needs a unit";
        QTest::newRow("zero") << "0s"
                              << "Error: On for '0s' is shorter than 1s";
        QTest::newRow("too long") << "25h"
                                  << "Error: On for '25h' is longer than 24h";
        QTest::newRow("units out of order") << "30m1h"
                                            << "Error: On for '30m1h' needs its units";
        QTest::newRow("not a number") << "abc"
                                      << "Error: On for 'abc' holds a character";
        QTest::newRow("empty") << ""
                               << "Error: On for no duration";
    }
    void forRefusesATypedTextThatIsNoDuration() {
        QFETCH(QString, typed);
        QFETCH(QString, message);
        Open({});
        Click("NewButt");
        auto* edit = window->findChild<QLineEdit*>(QStringLiteral("ForEdit"));
        edit->setText(typed);
        emit edit->returnPressed();
        QCOMPARE(prompter.Texts(QStringLiteral("Error")).size(), 1);
        QVERIFY2(prompter.Texts(QStringLiteral("Error")).first().startsWith(message),
                 qPrintable(prompter.Texts(QStringLiteral("Error")).first()));
        // A refused text leaves both groups blank and the entry open, so no half-filled record can
        // arise.
        QCOMPARE(Group(false), QStringLiteral("     "));
        QCOMPARE(Group(true), QStringLiteral("     "));
        QVERIFY(window->InEditMode());
    }

    void forPastTheLastDayIsTold() {
        clock.Set(test::ClockReading(9999, 12, 31, 23, 45, 0));
        Open({});
        Click("NewButt");
        // 23:45 plus 30 minutes would be 00:15 in the year 10000, which the date fields cannot
        // hold, so nothing is filled. Five minutes later is 23:50 on the same day and is accepted.
        window->ForChosen(std::chrono::minutes{30});
        QCOMPARE(prompter.Texts(QStringLiteral("Error")),
                 QStringList{"Error: On for 30m would end after 31 December 9999"});
        QCOMPARE(Group(false), QStringLiteral("     "));
        window->ForChosen(std::chrono::minutes{5});
        QCOMPARE(Group(true), QStringLiteral("31 12 9999 23 50 00"));
    }

    void forActsOnlyInEditMode() {
        Open(Records(1));
        QVERIFY(!Button("ForButt")->isEnabled());
        const QString shown = Group(false);
        // The button is disabled when browsing, but the method can also be called directly and
        // must then leave the shown record alone.
        window->ForChosen(std::chrono::minutes{30});
        QCOMPARE(Group(false), shown);
        QCOMPARE(window->EditList(), Records(1));
    }

    // ------------------------------------------------------ relay names

    // The relay field's relay shows with its name under the fields and to a
    // screen reader; the record keeps the number alone.
    void relayFieldShowsTheRelaysName() {
        RelayNames names;
        // The names are indexed from zero, so names[2] belongs to relay 3 and names[7] to relay 8.
        names[2] = "Pump";
        names[7] = "a\"b\\c/d#e+f";
        window->SetRelayNames(names);
        Open({});
        Click("NewButt");
        auto* label = window->findChild<QLabel*>(QStringLiteral("RelayNameLabel"));
        QVERIFY(label != nullptr);
        QLineEdit* relay = Edit("ChannelEdit");
        // Quotes, a backslash and other signs must appear unchanged. A relay without a name, an
        // empty field and the number 9, which is no relay, show nothing at all.
        const QList<std::pair<QString, QString>> rows = {{"3", "Relay 3 (Pump)"},
                                                         {"8", "Relay 8 (a\"b\\c/d#e+f)"},
                                                         {"4", ""},
                                                         {"", ""},
                                                         {"9", ""}};
        for (const auto& [typed, shown] : rows) {
            // Setting the text is enough to refresh the label, the tool tip and the description
            // together. The accessible name stays "Relay", so the relay's own name comes as an
            // addition and does not replace it.
            relay->setText(typed);
            QCOMPARE(label->text(), shown);
            QCOMPARE(relay->toolTip(), shown);
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(relay);
            QCOMPARE(face->text(QAccessible::Description), shown);
            QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Relay"));
        }
        relay->setText(QStringLiteral("3"));
        Type(QStringLiteral("24 12 2003 18 00 00"), QStringLiteral("26 12 2003 08 30 00"));
        Click("EnterButt");
        QCOMPARE(window->EditList(), Record("3", kOn, kOff));
        // A stored record shown in browse mode names its relay too, and new
        // names show at once.
        QCOMPARE(label->text(), QStringLiteral("Relay 3 (Pump)"));
        // The names are UTF-8 bytes. This one starts with a character of four bytes, which a
        // conversion byte by byte would break into several wrong ones.
        names[2] = "\xF0\x9F\x92\xA7 Water";
        window->SetRelayNames(names);
        QCOMPARE(label->text(), QString::fromUtf8("Relay 3 (\xF0\x9F\x92\xA7 Water)"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The class is declared in a source
// file and not in a header, so its generated moc code has to be included after it.
QTEST_MAIN(ChanFmTest)
#include "ChanFmTest.moc"
