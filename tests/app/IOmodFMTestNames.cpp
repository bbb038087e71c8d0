// The main window with named relays: the names file beside the settings file,
// the names on the SET buttons, the lights and in the editor, the dialog that
// sets them, and a project saved after names and For... that is today's file.

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "app/IOmodFM.h"
#include "app/RelayNamesFm.h"
#include "editor/ChanFm.h"
#include "editor/entry/Entry.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/TextFile.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/widgets/ScriptedPrompter.h"

using namespace tav;

namespace {

// 25 December 2003, noon.
const DateTime kNow = test::ClockReading(2003, 12, 25, 12);

using tav::test::ReadBytes;
using tav::test::WriteBytes;

QString AccessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face != nullptr ? face->text(QAccessible::Name) : QStringLiteral("<none>");
}

// The texts of the labels a window shows when it is open.
QStringList LabelTexts(QWidget* window) {
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (label->isVisibleTo(window)) texts << label->text();
    }
    return texts;
}

// The button of a window that shows `text` (with its mnemonic).
QPushButton* ButtonLabelled(QWidget* window, const QString& text) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// Eight lines naming relay 3 "Pump" and relay 8 with characters that mean
// something in topics and JSON.
const QByteArray kNamesFile = "\r\n\r\nPump\r\n\r\n\r\n\r\n\r\na\"b\\c/d#e+f\r\n";

}  // namespace

class TestIOmodFMNames : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString startDir_;
    QString closeDir_;
    std::shared_ptr<SimulatedBoard> board_;
    std::unique_ptr<TPortIO> port_;
    std::unique_ptr<test::ScriptedPrompter> prompter_;
    std::unique_ptr<test::FakeClock> clock_;
    std::unique_ptr<TIOmodFM> w_;

    QString StartNames() const { return startDir_ + QStringLiteral("/relays.txt"); }
    QString WrittenNames() const { return closeDir_ + QStringLiteral("/relays.txt"); }
    void StartUp() { w_->Timer1Timer(); }
    QLabel* Light(int relay) const { return w_->OutImages[static_cast<std::size_t>(relay - 1)]; }
    QPushButton* Set(int relay) const {
        return w_->SetButtons[static_cast<std::size_t>(relay - 1)];
    }
    // Runs the Relay names... item with `fill` done in the dialog while it is up.
    void WithNamesDialog(const std::function<void(TRelayNamesFm&)>& fill) {
        bool ran = false;
        QTimer::singleShot(0, w_.get(), [&] {
            QVERIFY(w_->NamesFm->isVisible());
            fill(*w_->NamesFm);
            ran = true;
        });
        w_->Names1->trigger();
        QVERIFY(ran);
        QVERIFY(!w_->NamesFm->isVisible());
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        startDir_ = dir_->filePath(QStringLiteral("start"));
        closeDir_ = dir_->filePath(QStringLiteral("exe"));
        QVERIFY(QDir().mkpath(startDir_));
        QVERIFY(QDir().mkpath(closeDir_));
        board_ =
            std::make_shared<SimulatedBoard>(std::array<std::uint16_t, 3>{0x378, 0x278, 0x3BC});
        port_ = std::make_unique<TPortIO>(MakeSimulatedBackend(board_),
                                          [](std::chrono::milliseconds) {});
        prompter_ = std::make_unique<test::ScriptedPrompter>();
        clock_ = std::make_unique<test::FakeClock>(kNow);
        w_ = std::make_unique<TIOmodFM>(
            *port_, *prompter_, *clock_, Regional{},
            SettingsFolders{startDir_.toStdString(), closeDir_.toStdString(), false});
        w_->Timer1->stop();
        w_->show();
    }
    void cleanup() {
        w_.reset();
        port_.reset();
        board_.reset();
        dir_.reset();
    }

    // The names file beside the settings file names the SET buttons and the
    // lights, for the eye (tooltips) and for a screen reader, with the state.
    void namesFileNamesTheButtonsAndLights() {
        QVERIFY(WriteBytes(StartNames(), kNamesFile));
        QCOMPARE(AccessibleName(Set(3)), QStringLiteral("Relay 3"));  // not read before start-up
        StartUp();
        QVERIFY(prompter_->shown.empty());
        QCOMPARE(Set(3)->toolTip(), QStringLiteral("Relay 3 (Pump)"));
        QCOMPARE(AccessibleName(Set(3)), QStringLiteral("Relay 3 (Pump)"));
        QCOMPARE(AccessibleName(Set(8)), QStringLiteral("Relay 8 (a\"b\\c/d#e+f)"));
        QCOMPARE(AccessibleName(Light(3)), QStringLiteral("Relay 3 (Pump): off"));
        QCOMPARE(Light(3)->toolTip(), QStringLiteral("Relay 3 (Pump): off"));
        // A relay without a name keeps its plain texts.
        QCOMPARE(Set(1)->toolTip(), QStringLiteral("Relay 1"));
        QCOMPARE(AccessibleName(Light(1)), QStringLiteral("Relay 1: off"));
        QCOMPARE(Light(1)->toolTip(), QStringLiteral("Read digital IO 0"));

        // Switched on by hand: the light says so under its name.
        w_->Manual1Click();
        w_->ActiveButtClick();
        w_->SpeedButton1Click(Set(3));
        w_->WriteButtClick();
        QCOMPARE(board_->Data(1), 4);
        QCOMPARE(AccessibleName(Light(3)), QStringLiteral("Relay 3 (Pump): on"));
        QCOMPARE(Light(3)->toolTip(), QStringLiteral("Relay 3 (Pump): on"));
        QCOMPARE(AccessibleName(Light(1)), QStringLiteral("Relay 1: off"));

        // The editor has them too.
        auto* relay = w_->ChanFm->findChild<QLineEdit*>(QStringLiteral("ChannelEdit"));
        QVERIFY(!LabelTexts(w_->ChanFm).contains(QStringLiteral("Relay 3 (Pump)")));
        relay->setText(QStringLiteral("3"));
        QVERIFY2(LabelTexts(w_->ChanFm).contains(QStringLiteral("Relay 3 (Pump)")),
                 qPrintable(LabelTexts(w_->ChanFm).join(QStringLiteral(" | "))));
    }

    // A names file that cannot be read, or a line in it that is not UTF-8,
    // leaves those relays unnamed; the start goes on without a message.
    void badNamesFileGivesNoNames_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("asFolder");
        QTest::addColumn<QString>("relay3");
        QTest::addColumn<QString>("relay4");
        QTest::newRow("missing") << QByteArray() << false << "Relay 3"
                                 << "Relay 4";
        QTest::newRow("a folder in its place") << QByteArray() << true << "Relay 3"
                                               << "Relay 4";
        QTest::newRow("a Latin-1 line") << QByteArray("\n\nP\xFCmpe\nFan\n") << false << "Relay 3"
                                        << "Relay 4 (Fan)";
        QTest::newRow("cut by a NUL")
            << QByteArray("\n\nPump\0\nFan\n", 12) << false << "Relay 3 (Pump)"
            << "Relay 4";
        QTest::newRow("controls in a line")
            << QByteArray("\n\nPu\tmp\x1b[2J\n") << false << "Relay 3 (Pu mp [2J)"
            << "Relay 4";
    }
    void badNamesFileGivesNoNames() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asFolder);
        QFETCH(QString, relay3);
        QFETCH(QString, relay4);
        if (asFolder) {
            QVERIFY(QDir().mkpath(StartNames()));
        } else if (!bytes.isEmpty()) {
            QVERIFY(WriteBytes(StartNames(), bytes));
        }
        StartUp();
        QVERIFY(prompter_->shown.empty());
        QCOMPARE(Probe().FirstTick(), 0);
        QCOMPARE(Probe().Mode(), 3);
        QCOMPARE(AccessibleName(Set(3)), relay3);
        QCOMPARE(AccessibleName(Set(4)), relay4);
    }

    // Port > Relay names... takes the names; OK keeps them, cleaned, in the
    // names file where the settings file is written, and shows them at once.
    // k41.dat stays four lines without them.
    void namesDialogKeepsTheNamesBesideTheSettings() {
        StartUp();
        QVERIFY(w_->Port1->actions().contains(w_->Names1));
        QCOMPARE(w_->Names1->text(), QStringLiteral("Relay &names..."));
        const QString longName =
            QString(31, QLatin1Char('x')) + QString::fromUtf8("\xF0\x9F\x92\xA1");
        WithNamesDialog([&](TRelayNamesFm& dialog) {
            dialog.NameEdits[2]->setText(QStringLiteral("  Pump\thouse "));
            // Typed on past the bound: the field keeps 32 characters.
            dialog.NameEdits[7]->setText(longName);
            QTest::keyClicks(dialog.NameEdits[7], QStringLiteral("yz"));
            QCOMPARE(dialog.NameEdits[7]->text(), longName);
            dialog.Buttons->button(QDialogButtonBox::Ok)->click();
        });
        QVERIFY(prompter_->shown.empty());
        QCOMPARE(ReadBytes(WrittenNames()), QByteArray("\r\n\r\nPump house\r\n\r\n\r\n\r\n\r\n") +
                                                longName.toUtf8() + QByteArray("\r\n"));
        QCOMPARE(AccessibleName(Set(3)), QStringLiteral("Relay 3 (Pump house)"));
        QCOMPARE(AccessibleName(Light(8)), QStringLiteral("Relay 8 (%1): off").arg(longName));

        // Cancel keeps what was there.
        WithNamesDialog([&](TRelayNamesFm& dialog) {
            QCOMPARE(dialog.NameEdits[2]->text(), QStringLiteral("Pump house"));
            dialog.NameEdits[2]->setText(QStringLiteral("Fan"));
            dialog.Buttons->button(QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(AccessibleName(Set(3)), QStringLiteral("Relay 3 (Pump house)"));
        QVERIFY(ReadBytes(WrittenNames()).contains("Pump house"));

        // The close writes the settings file as before: four lines, no names.
        // With the port open the first request switches the relays off.
        QVERIFY(!w_->FormCloseQuery());
        QVERIFY(w_->FormCloseQuery());
        const QByteArray settings = ReadBytes(closeDir_ + QStringLiteral("/k41.dat"));
        QCOMPARE(settings.count("\r\n"), 4);
        QVERIFY(!settings.contains("Pump"));
    }

    // The dialog reads as the rest of the window: each field named for its
    // relay and labelled, Tab from the first name to the last, then the buttons.
    void namesDialogFieldsAreNamedInOrder() {
        TRelayNamesFm& dialog = *w_->NamesFm;
        dialog.SetNames({});
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QHash<QWidget*, QString> labels;
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->buddy() != nullptr) labels[label->buddy()] = label->text();
        }
        for (int k = 0; k < 8; ++k) {
            QCOMPARE(AccessibleName(dialog.NameEdits[k]),
                     QStringLiteral("Relay %1 name").arg(k + 1));
            QCOMPARE(labels.value(dialog.NameEdits[k]), QStringLiteral("Relay &%1").arg(k + 1));
        }
        QCOMPARE(QApplication::focusWidget(), dialog.NameEdits[0]);
        QList<QWidget*> order;
        for (int i = 0; i < 10; ++i) {
            order << QApplication::focusWidget();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (int k = 0; k < 8; ++k) QCOMPARE(order[k], dialog.NameEdits[k]);
        QCOMPARE(order[8], dialog.Buttons->button(QDialogButtonBox::Ok));
        QCOMPARE(order[9], dialog.Buttons->button(QDialogButtonBox::Cancel));
        dialog.reject();
    }

    // Names that cannot be kept are told, with the file; they stay for the run.
    void namesThatCannotBeWrittenAreTold() {
        StartUp();
        Probe().Folders().atClose =
            (dir_->filePath(QStringLiteral("no such folder"))).toStdString();
        WithNamesDialog([](TRelayNamesFm& dialog) {
            dialog.NameEdits[0]->setText(QStringLiteral("Pump"));
            dialog.Buttons->button(QDialogButtonBox::Ok)->click();
        });
        const QStringList errors = prompter_->Texts(QStringLiteral("Error"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(
            errors.first().startsWith(QStringLiteral("The relay names could not be written to ")),
            qPrintable(errors.first()));
        QVERIFY(errors.first().contains(QStringLiteral("relays.txt")));
        QCOMPARE(AccessibleName(Set(1)), QStringLiteral("Relay 1 (Pump)"));
    }

    // With named relays, a record made with For... and saved is the record
    // writer's nine lines, and reads back as they were: nothing of the names
    // is in the project.
    void projectSavedAfterNamesAndForIsTodaysFormat() {
        QVERIFY(WriteBytes(StartNames(), kNamesFile));
        StartUp();
        bool edited = false;
        QTimer::singleShot(0, w_.get(), [&] {
            TChanFm& editor = *w_->ChanFm;
            editor.findChild<QPushButton*>(QStringLiteral("NewButt"))->click();
            editor.findChild<QLineEdit*>(QStringLiteral("ChannelEdit"))
                ->setText(QStringLiteral("3"));
            QVERIFY(LabelTexts(&editor).contains(QStringLiteral("Relay 3 (Pump)")));
            QPushButton* onFor = ButtonLabelled(&editor, QStringLiteral("&For\u2026"));
            QVERIFY(onFor != nullptr && onFor->menu() != nullptr);
            for (QAction* item : onFor->menu()->actions()) {
                if (item->text() == QLatin1String("&30 minutes")) item->trigger();
            }
            editor.findChild<QPushButton*>(QStringLiteral("EnterButt"))->click();
            editor.findChild<QPushButton*>(QStringLiteral("OKButt"))->click();
            edited = true;
        });
        w_->OutEditButtClick();
        QVERIFY(edited);
        QVERIFY(prompter_->shown.empty());

        TimeEntry entry;
        entry.onDateTime = test::ClockReading(2003, 12, 25, 12, 0, 0);
        entry.offDateTime = test::ClockReading(2003, 12, 25, 12, 30, 0);
        entry.channelText = "3";
        entry.toggleOnText = "0";
        entry.toggleOffText = "0";
        entry.daysText = "0000000";
        const auto lines = RecordLines(entry, '.');
        const std::vector<std::string> record(lines.begin(), lines.end());

        const QString project = dir_->filePath(QStringLiteral("named.kmf"));
        prompter_->fileNames.push_back(project);
        QVERIFY(w_->Save1Click());
        const QByteArray saved = ReadBytes(project);
        QCOMPARE(saved, QByteArray::fromStdString(JoinLines(record)));
        QCOMPARE(saved.count("\r\n"), 9);
        QVERIFY(!saved.contains("Pump"));
        // Read as every loader reads a project: the same nine lines.
        QCOMPARE(ReadProjectFile(project.toStdString()).value(), record);
    }

private:
    IOmodFMProbe Probe() { return IOmodFMProbe(*w_); }
};

QTEST_MAIN(TestIOmodFMNames)
#include "IOmodFMTestNames.moc"
