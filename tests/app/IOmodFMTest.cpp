// The main window on the simulated board: start-up from settings files, the
// two-phase close, modes and activation, manual output, the tick, port
// selection, and Load and Save, as the window shows them. The rules alone are
// tested on the controller (tests/control).

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "app/IOmodFM.h"
#include "app/StatusBar.h"
#include "editor/ChanFm.h"
#include "help/HelpFm.h"
#include "overview/ScheduleFm.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "port/dialog/PortFm.h"
#include "resources/Pictures.h"
#include "schedule/NumberText.h"
#include "schedule/TextFile.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/support/Records.h"
#include "tests/widgets/ScriptedPrompter.h"
#include "widgets/SpinEdit.h"

using namespace tav;

namespace {

namespace fs = std::filesystem;

const std::array<std::uint16_t, 3> kThreePorts = {0x378, 0x278, 0x3BC};

// 25 December 2003, noon: inside the ON..OFF span of DatedRecord.
const DateTime kNow = test::ClockReading(2003, 12, 25, 12);

using test::DatedRecord;

using tav::test::ReadBytes;
using tav::test::WriteBytes;

}  // namespace

class TestIOmodFM : public QObject {
    Q_OBJECT

private:
    // The rig of one test: folders, board, port, prompter, clock and window.
    std::unique_ptr<QTemporaryDir> dir_;
    QString startDir_;
    QString closeDir_;
    std::shared_ptr<SimulatedBoard> board_;
    std::unique_ptr<TPortIO> port_;
    std::unique_ptr<test::ScriptedPrompter> prompter_;
    std::unique_ptr<test::FakeClock> clock_;
    std::unique_ptr<TIOmodFM> w_;

    IOmodFMProbe Probe() { return IOmodFMProbe(*w_); }
    QString Panel(int index) { return w_->StatusBar1->Panel(index)->text(); }
    QString SettingsPath() const { return startDir_ + QStringLiteral("/k41.dat"); }
    QString WrittenSettingsPath() const { return closeDir_ + QStringLiteral("/k41.dat"); }
    QString ProjectPath(const QString& name) const { return dir_->filePath(name); }
    void WriteProject(const QString& name, const std::vector<std::string>& lines) {
        QVERIFY(!WriteLinesFile(ProjectPath(name).toStdString(), lines).has_value());
    }
    std::size_t Writes() const { return board_->Log().size(); }
    // The first tick: the start-up sequence.
    void StartUp() { w_->Timer1Timer(); }
    // Started with the port open on three ports, the given mode and active.
    void StartActive(int mode) {
        StartUp();
        if (mode == 1) w_->Manual1Click();
        if (mode == 2) w_->Time1Click();
        if (mode == 3) w_->Both1Click();
        w_->ActiveButtClick();
    }
    QAction* CheckedMode() const {
        QAction* checked = nullptr;
        int count = 0;
        for (QAction* item : {w_->Manual1, w_->Time1, w_->Both1}) {
            if (item->isChecked()) checked = item, ++count;
        }
        return count == 1 ? checked : nullptr;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowAsCreated();
    void startUpFromSettingsFile_data();
    void startUpFromSettingsFile();
    void startUpWritesNothingToThePort();
    void startUpLooksInTheStartFolderOnly();
    void startUpWithoutUsablePort();
    void autoActiveWithoutUsablePortCanBeSwitchedOff();
    void setToAPortThatCannotBeUsedWhileActive();
    void closeQuestionShowsTwoLines();

    void closeWithPortHasTwoPhases();
    void closeWithoutPortHasOnePhase();
    void closeQuestion_data();
    void closeQuestion();
    void closeCancelledAfterFirstPhaseRestoresTheRelays();
    void closeWithUnwritableSettingsReportsTheFileAndCloses();
    void closeMakesTheExecutableFolderCurrent();
    void closeBeforeStartUpKeepsTheSettingsFile();
    void exitRequestsTheClose();
    void tickWhileClosingOnlyRequestsTheClose();

    void activationByMode_data();
    void activationByMode();
    void deactivationSwitchesAllOff();
    void autoActiveClickTwiceLeavesItAsItWas();
    void modeSelectionMovesTheCheckMark();

    void setButtonsComposeTheByte();
    void setAllThenWriteWritesSetBits();
    void pressFeedbackEvenWhenIgnored();
    void lightsAndSetButtonsAreNamedWithTheirState();
    void setButtonsShowTheKeyboardFocus();
    void everyControlThatTakesTheFocusHasAName();

    void tickRunsTheSchedulerAndShowsWhatItSwitched();
    void tickShowsTheClockUnlessEditorVisible();
    void invalidRecordStopsTheSystem();
    void failedWriteShowsOnPortPanelAndKeepsRunning();
    void manualOutputIsNotReportedAsDoneWhenTheWriteFails_data();
    void manualOutputIsNotReportedAsDoneWhenTheWriteFails();
    void selectedPortThatIsNotThereIsShownAsUnusable();

    void setUpPortByPortCount_data();
    void setUpPortByPortCount();
    void setUpPortWithoutPort();
    void portDialogOkWithoutDriverLeavesThePortError();
    void portDialogCancelRestoresTheNumber();
    void portDialogOkSelectsThePort();
    void statusBarDoubleClickOpensPortDialog();

    void saveWritesTheRecordList();
    void saveCancelledOrFailingChangesNothing_data();
    void saveCancelledOrFailingChangesNothing();
    void loadFlows_data();
    void loadFlows();
    void loadMissingFileEmptiesTheListAndKeepsCaption();
    void loadLineEndsAsTheyCome();
    void loadReadsTheFilesDecimalSeparator_data();
    void loadReadsTheFilesDecimalSeparator();
    void loadRefusesAFileWithBothSeparators();
    void startUpProjectWithTheOtherSeparatorSaysSo_data();
    void startUpProjectWithTheOtherSeparatorSaysSo();
    void editorHandOver();
    void incompleteRecordIsNamedAndOpensFromTheScheduleWindow();
    void contentsOpensTheHelpWindow();
};

void TestIOmodFM::initTestCase() {
    // The indicator checks tell the three pictures apart by their pixels.
    const QImage on(pictures::kIndicatorOn), off(pictures::kIndicatorOff),
        allOff(pictures::kIndicatorAllOff);
    QVERIFY(!on.isNull() && !off.isNull() && !allOff.isNull());
    QVERIFY(on != off && off != allOff && on != allOff);
}

void TestIOmodFM::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    startDir_ = dir_->filePath(QStringLiteral("start"));
    closeDir_ = dir_->filePath(QStringLiteral("exe"));
    QVERIFY(QDir().mkpath(startDir_));
    QVERIFY(QDir().mkpath(closeDir_));
    board_ = std::make_shared<SimulatedBoard>(kThreePorts);
    port_ =
        std::make_unique<TPortIO>(MakeSimulatedBackend(board_), [](std::chrono::milliseconds) {});
    prompter_ = std::make_unique<test::ScriptedPrompter>();
    clock_ = std::make_unique<test::FakeClock>(kNow);
    w_ = std::make_unique<TIOmodFM>(
        *port_, *prompter_, *clock_, Regional{},
        SettingsFolders{startDir_.toStdString(), closeDir_.toStdString(), false});
    // The test fires the ticks itself.
    w_->Timer1->stop();
    w_->show();
}

void TestIOmodFM::cleanup() {
    w_.reset();
    port_.reset();
    board_.reset();
    dir_.reset();
}

void TestIOmodFM::windowAsCreated() {
    auto p = Probe();
    QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100"));
    QCOMPARE(w_->centralWidget()->size(), QSize(245, 239));
    QCOMPARE(p.FirstTick(), 1);
    QCOMPARE(p.Active(), 0);
    QCOMPARE(p.Closing(), 0);
    QCOMPARE(p.Mode(), 0);
    QCOMPARE(p.Indicators(), QStringList(8, QStringLiteral("all-off")));
    QCOMPARE(w_->ModeLabel->text(), QStringLiteral("Timer/Manual"));
    QCOMPARE(Panel(1), QStringLiteral("Ready"));
    QVERIFY(CheckedMode() == nullptr);
    QVERIFY(!w_->Manual1->isChecked() && !w_->Time1->isChecked() && !w_->Both1->isChecked());
    QVERIFY(!w_->AutoStart1->isChecked());
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->ActiveButt, pictures::kMagentaOff));
    for (QPushButton* button : w_->SetButtons) {
        QVERIFY(IOmodFMProbe::ShowsGlyph(button, pictures::kRedOn));
    }
    QCOMPARE(w_->Timer1->interval(), 100);
    QCOMPARE(w_->Timer1->timerType(), Qt::PreciseTimer);
    // Row n belongs to relay n as a user finds it: the number n, the light
    // named for relay n and the SET button named for it, at their places in
    // their columns; a click on that button composes relay n's bit.
    for (int k = 0; k < 8; ++k) {
        const QString relay = QStringLiteral("Relay %1").arg(k + 1);
        QLabel* light = nullptr;
        for (QLabel* label : w_->findChildren<QLabel*>()) {
            if (label->accessibleName() == relay + QStringLiteral(": off")) light = label;
        }
        QVERIFY2(light != nullptr, qPrintable(relay));
        QCOMPARE(light->geometry(), QRect(36, 29 + 24 * k, 38, 14));
        QCOMPARE(light->toolTip(), QStringLiteral("Read digital IO 0"));
        bool numbered = false;
        for (QLabel* label : light->parentWidget()->findChildren<QLabel*>()) {
            numbered = numbered || (label->text() == QString::number(k + 1) &&
                                    label->pos() == QPoint(22, 29 + 24 * k));
        }
        QVERIFY2(numbered, qPrintable(relay));
        QPushButton* set = nullptr;
        for (QPushButton* button : w_->findChildren<QPushButton*>()) {
            if (button->accessibleName() == relay) set = button;
        }
        QVERIFY2(set != nullptr, qPrintable(relay));
        QCOMPARE(set->geometry(), QRect(12, 24 + 24 * k, 23, 22));
        QCOMPARE(set->size(), QSize(23, 22));
        const std::int32_t before = p.SetBits();
        QTest::mouseClick(set, Qt::LeftButton);
        QCOMPARE(p.SetBits(), before | (1 << k));
    }
}

void TestIOmodFM::startUpFromSettingsFile_data() {
    QTest::addColumn<QByteArray>("file");  // "%P" stands for the project's path
    QTest::addColumn<bool>("asFolder");    // k41.dat is a folder: it cannot be read
    QTest::addColumn<int>("lpt");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("project");
    QTest::addColumn<bool>("autoActive");

    QTest::newRow("four valid lines")
        << QByteArray("2\r\n%P\r\n1\r\nT\r\n") << false << 2 << 1 << true << true;
    QTest::newRow("five lines") << QByteArray("2\r\n%P\r\n1\r\nT\r\n\r\n") << false << 1 << 3
                                << false << false;
    QTest::newRow("bare line feeds")
        << QByteArray("2\n%P\n1\nT\n") << false << 2 << 1 << true << true;
    QTest::newRow("2 and a blank on line 3")
        << QByteArray("3\r\n%P\r\n2 \r\nF\r\n") << false << 3 << 3 << true << false;
    QTest::newRow("mode 0") << QByteArray("1\r\n*\r\n0\r\nF\r\n") << false << 1 << 3 << false
                            << false;
    QTest::newRow("mode 7") << QByteArray("1\r\n*\r\n7\r\nF\r\n") << false << 1 << 3 << false
                            << false;
    QTest::newRow("lower-case t") << QByteArray("1\r\n*\r\n2\r\nt\r\n") << false << 1 << 2 << false
                                  << false;
    QTest::newRow("LPT the component refuses")
        << QByteArray("5\r\n*\r\n2\r\nF\r\n") << false << 1 << 2 << false << false;
    QTest::newRow("LPT no number")
        << QByteArray("x\r\n*\r\n1\r\nF\r\n") << false << 1 << 1 << false << false;
    QTest::newRow("project missing")
        << QByteArray("2\r\n/no/such.kmf\r\n1\r\nF\r\n") << false << 2 << 1 << false << false;
    QTest::newRow("no file") << QByteArray() << false << 1 << 3 << false << false;
    QTest::newRow("unreadable") << QByteArray() << true << 1 << 3 << false << false;
}

void TestIOmodFM::startUpFromSettingsFile() {
    QFETCH(QByteArray, file);
    QFETCH(bool, asFolder);
    QFETCH(int, lpt);
    QFETCH(int, mode);
    QFETCH(bool, project);
    QFETCH(bool, autoActive);

    const auto record = DatedRecord(4);
    WriteProject(QStringLiteral("p.kmf"), record);
    if (asFolder) QVERIFY(QDir().mkpath(SettingsPath()));
    if (!file.isEmpty()) {
        QVERIFY(WriteBytes(SettingsPath(),
                           file.replace("%P", ProjectPath(QStringLiteral("p.kmf")).toUtf8())));
    }
    StartUp();

    auto p = Probe();
    QCOMPARE(p.FirstTick(), 0);
    QCOMPARE(int(port_->LPTNumber()), lpt);
    QCOMPARE(w_->PortFm->SpinLPT->Value(), lpt);
    QCOMPARE(Panel(0), QStringLiteral("LPT %1").arg(lpt));
    QCOMPARE(p.BaseAddress(), int(kThreePorts[lpt - 1]));
    QCOMPARE(p.Mode(), mode);
    QAction* const items[] = {w_->Manual1, w_->Time1, w_->Both1};
    const char* const labels[] = {"Manual", "Timer", "Timer/Manual"};
    QCOMPARE(CheckedMode(), items[mode - 1]);
    QCOMPARE(w_->ModeLabel->text(), QString::fromLatin1(labels[mode - 1]));
    QCOMPARE(w_->AutoStart1->isChecked(), autoActive);
    QCOMPARE(p.Active(), autoActive ? 1 : 0);
    QCOMPARE(w_->Mode1->menuAction()->isEnabled(), !autoActive);
    if (project) {
        QCOMPARE(p.Document().Records(), record);
        QCOMPARE(p.ProjectFileName(), ProjectPath(QStringLiteral("p.kmf")));
        QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <p.kmf>"));
    } else {
        QVERIFY(p.Document().Records().empty());
        QVERIFY(p.ProjectFileName().isEmpty());
        QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  "));
    }
    QCOMPARE(p.Indicators(), QStringList(8, QStringLiteral("OFF")));
    QCOMPARE(p.SetBits(), 0);
    QCOMPARE(p.Document().ChangeCount(), 0);
    QVERIFY(w_->ActiveButt->isEnabled());
    QVERIFY(prompter_->shown.empty());
}

void TestIOmodFM::startUpWritesNothingToThePort() {
    WriteProject(QStringLiteral("p.kmf"), DatedRecord(1));
    QVERIFY(WriteBytes(SettingsPath(),
                       "1\r\n" + ProjectPath(QStringLiteral("p.kmf")).toUtf8() + "\r\n3\r\nT\r\n"));
    StartUp();
    QCOMPARE(Probe().Active(), 1);
    QCOMPARE(Writes(), std::size_t{0});
    // The first pass comes with the next tick.
    w_->Timer1Timer();
    QCOMPARE(Probe().PortOut(), 1);
    QCOMPARE(Writes(), std::size_t{1});
}

void TestIOmodFM::startUpLooksInTheStartFolderOnly() {
    QVERIFY(WriteBytes(WrittenSettingsPath(), "2\r\n*\r\n1\r\nT\r\n"));
    StartUp();
    QCOMPARE(int(port_->LPTNumber()), 1);
    QCOMPARE(Probe().Mode(), 3);
    QCOMPARE(Probe().Active(), 0);
}

void TestIOmodFM::startUpWithoutUsablePort() {
    board_->SetDriverAvailable(false);
    StartUp();
    auto p = Probe();
    QCOMPARE(Panel(0), QString());
    QCOMPARE(Panel(1), QStringLiteral("Port Error: LPT 1"));
    QCOMPARE(p.BaseAddress(), 0);
    QVERIFY(!w_->ActiveButt->isEnabled());
    // The reason the back end gives is there for the user to read.
    QCOMPARE(w_->StatusBar1->Panel(0)->toolTip(),
             QStringLiteral("The simulated port driver is not available."));
    QVERIFY(prompter_->shown.empty());
}

void TestIOmodFM::autoActiveWithoutUsablePortCanBeSwitchedOff() {
    board_->SetDriverAvailable(false);
    QVERIFY(WriteBytes(SettingsPath(), "1\r\n*\r\n3\r\nT\r\n"));
    StartUp();
    QCOMPARE(Probe().Active(), 1);
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->ActiveButt, pictures::kMagentaOn));
    // Active, so it can be switched off; then, with no port, not on again.
    QVERIFY(w_->ActiveButt->isEnabled());
    w_->ActiveButt->click();
    QCOMPARE(Probe().Active(), 0);
    QVERIFY(w_->Mode1->menuAction()->isEnabled());
    QCOMPARE(Panel(1), QStringLiteral("Port Error: LPT 1"));
    QVERIFY(!w_->ActiveButt->isEnabled());
}

void TestIOmodFM::setToAPortThatCannotBeUsedWhileActive() {
    // LPT 2 is listed without an address: it cannot be used.
    board_->SetBases({0x378, 0, 0x3BC});
    StartActive(3);
    w_->SetAllButtClick();
    QCOMPARE(board_->Data(1), 255);
    QTimer::singleShot(0, w_.get(), [&] {
        w_->PortFm->SpinLPT->SetText(QStringLiteral("2"));
        w_->PortFm->OKbutt->click();
    });
    w_->Set1Click();
    QCOMPARE(int(port_->LPTNumber()), 2);
    // LPT 1's relays went off as it was left, and the message stays.
    QCOMPARE(board_->Data(1), 0);
    QCOMPARE(Panel(1), QStringLiteral("Port Error: LPT 2"));
    const std::size_t writes = Writes();
    QVERIFY(w_->ActiveButt->isEnabled());
    w_->SetAllButtClick();
    QCOMPARE(Panel(1), QStringLiteral("Port Error: LPT 2"));
    // Switched off by the keyboard, and not claimed as done.
    w_->ActiveButt->setFocus();
    QTest::keyClick(w_->ActiveButt, Qt::Key_Space);
    QCOMPARE(Probe().Active(), 0);
    QVERIFY(w_->Mode1->menuAction()->isEnabled());
    QCOMPARE(Panel(1), QStringLiteral("Port Error: LPT 2"));
    QCOMPARE(Probe().Indicators(), QStringList(8, QStringLiteral("OFF")));
    QCOMPARE(Writes(), writes);
    for (const auto& write : board_->Log()) QVERIFY(write.address != 0);
    // The close has no port to switch off and writes nothing.
    QVERIFY(w_->close());
    QCOMPARE(Writes(), writes);
}

void TestIOmodFM::closeQuestionShowsTwoLines() {
    // The question as the real box shows it: two sentences with an empty line
    // between them, so three lines of the label.
    StartUp();
    Probe().Document().SetChangeCount(1);
    prompter_->answers.push_back(Answer::No);
    QVERIFY(!w_->close());  // the relays go off first
    w_->Timer1Timer();
    const QStringList asked = prompter_->Texts(QStringLiteral("Confirm"));
    QCOMPARE(asked.size(), 1);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), asked[0],
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box.show();
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label != nullptr);
    const QFontMetrics metrics(label->font());
    const QRect drawn = metrics.boundingRect(QRect(0, 0, 1000, 1000), Qt::TextWordWrap, asked[0]);
    // The first line is one font height, every further one a line spacing.
    const double further = double(drawn.height() - metrics.height()) / metrics.lineSpacing();
    QCOMPARE(qRound(further) + 1, 3);
    QVERIFY(!asked[0].contains(QLatin1Char('\r')));
}

void TestIOmodFM::closeWithPortHasTwoPhases() {
    QVERIFY(WriteBytes(SettingsPath(), "2\r\n*\r\n3\r\nT\r\n"));
    StartUp();
    w_->SetAllButtClick();
    QCOMPARE(board_->Data(2), 255);

    QVERIFY(!w_->close());
    auto p = Probe();
    QCOMPARE(p.Closing(), 1);
    QCOMPARE(board_->Data(2), 0);
    // The screen still shows the last output until the window closes.
    QCOMPARE(p.PortOut(), 255);
    QCOMPARE(p.Active(), 1);
    QCOMPARE(p.Indicators(), QStringList(8, QStringLiteral("ON")));
    QVERIFY(w_->Timer1->isActive());
    QCOMPARE(w_->Timer1->interval(), 100);
    QVERIFY(!QFile::exists(WrittenSettingsPath()));

    // The next tick asks again; nothing to ask, so the window closes.
    const std::size_t writes = Writes();
    w_->Timer1Timer();
    QVERIFY(!w_->isVisible());
    QVERIFY(!port_->ActiveHW());
    QCOMPARE(Writes(), writes);
    QVERIFY(prompter_->shown.empty());
    QCOMPARE(ReadBytes(WrittenSettingsPath()), QByteArray("2\r\n*\r\n3\r\nT\r\n"));
}

void TestIOmodFM::closeWithoutPortHasOnePhase() {
    board_->SetDriverAvailable(false);
    QVERIFY(WriteBytes(SettingsPath(), "1\r\n*\r\n2\r\nF\r\n"));
    StartUp();
    QVERIFY(w_->close());
    QCOMPARE(Writes(), std::size_t{0});
    QCOMPARE(ReadBytes(WrittenSettingsPath()), QByteArray("1\r\n*\r\n2\r\nF\r\n"));
}

void TestIOmodFM::closeQuestion_data() {
    QTest::addColumn<int>("answer");      // Answer
    QTest::addColumn<QString>("saveAs");  // "" cancels the save dialog
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("line2");  // of the settings file written

    const auto yes = int(Answer::Yes), no = int(Answer::No), cancel = int(Answer::Cancel);
    QTest::newRow("No closes without saving") << no << QString() << true << QStringLiteral("*");
    QTest::newRow("Yes and saved closes")
        << yes << QStringLiteral("saved.kmf") << true << QStringLiteral("saved.kmf");
    QTest::newRow("Yes and save cancelled refuses") << yes << QString() << false << QString();
    QTest::newRow("Yes and save failing refuses")
        << yes << QStringLiteral("no folder/saved.kmf") << false << QString();
    QTest::newRow("Cancel refuses") << cancel << QString() << false << QString();
}

void TestIOmodFM::closeQuestion() {
    QFETCH(int, answer);
    QFETCH(QString, saveAs);
    QFETCH(bool, closes);
    QFETCH(QString, line2);

    StartActive(3);
    w_->SetAllButtClick();
    auto p = Probe();
    p.Document().SetRecords(DatedRecord(2));
    p.Document().SetChangeCount(1);
    prompter_->answers.push_back(static_cast<Answer>(answer));
    if (!saveAs.isEmpty()) prompter_->fileNames.push_back(ProjectPath(saveAs));

    QVERIFY(!w_->close());  // the first phase switches the relays off
    QCOMPARE(board_->Data(1), 0);
    w_->Timer1Timer();

    QCOMPARE(prompter_->Texts(QStringLiteral("Confirm")),
             QStringList{QStringLiteral("Time values have changed.\n\nSave?")});
    QCOMPARE(!w_->isVisible(), closes);
    if (closes) {
        QCOMPARE(ReadBytes(WrittenSettingsPath()),
                 "1\r\n" +
                     (line2 == "*" ? QByteArray("*")
                                   : QDir::toNativeSeparators(ProjectPath(line2)).toUtf8()) +
                     "\r\n3\r\nF\r\n");
        QVERIFY(!port_->ActiveHW());
        return;
    }
    // Refused: nothing lost, and the program runs on as before.
    QCOMPARE(p.Document().ChangeCount(), 1);
    QCOMPARE(p.Document().Records(), DatedRecord(2));
    QCOMPARE(p.Closing(), 0);
    QVERIFY(w_->Timer1->isActive());
    QCOMPARE(board_->Data(1), 255);
    QCOMPARE(p.Active(), 1);
    QVERIFY(!QFile::exists(WrittenSettingsPath()));
    QVERIFY(port_->ActiveHW());
    if (saveAs.contains(QLatin1Char('/'))) {
        QCOMPARE(prompter_->Texts(QStringLiteral("Failure")).size(), 1);
        QVERIFY(prompter_->Texts(QStringLiteral("Failure"))[0].startsWith(
            QStringLiteral("Cannot create file ")));
    }
    // A later tick runs normally (no question again).
    w_->Timer1Timer();
    QCOMPARE(prompter_->Texts(QStringLiteral("Confirm")).size(), 1);
    QVERIFY(w_->isVisible());
}

void TestIOmodFM::closeCancelledAfterFirstPhaseRestoresTheRelays() {
    StartActive(1);
    w_->SpeedButton1Click(w_->SetButtons[2]);
    w_->WriteButtClick();
    QCOMPARE(board_->Data(1), 4);
    Probe().Document().SetChangeCount(3);
    prompter_->answers.push_back(Answer::Cancel);
    QVERIFY(!w_->close());
    QCOMPARE(board_->Data(1), 0);
    w_->Timer1Timer();
    QCOMPARE(board_->Data(1), 4);
    QCOMPARE(Probe().Indicators()[2], QStringLiteral("ON"));
    // A new close request starts again with the first phase.
    QVERIFY(!w_->close());
    QCOMPARE(Probe().Closing(), 1);
    QCOMPARE(prompter_->Texts(QStringLiteral("Confirm")).size(), 1);
}

void TestIOmodFM::closeWithUnwritableSettingsReportsTheFileAndCloses() {
    board_->SetDriverAvailable(false);
    StartUp();
    QVERIFY(QDir(closeDir_).removeRecursively());
    QVERIFY(w_->close());
    const QStringList errors = prompter_->Texts(QStringLiteral("Error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QDir::toNativeSeparators(WrittenSettingsPath())),
             qPrintable(errors[0]));
}

void TestIOmodFM::closeMakesTheExecutableFolderCurrent() {
    const QString before = QDir::currentPath();
    board_->SetDriverAvailable(false);
    StartUp();
    Probe().Folders().makeCurrentAtClose = true;
    const bool closed = w_->close();
    const QString current = QDir::currentPath();
    QDir::setCurrent(before);
    QVERIFY(closed);
    QCOMPARE(QFileInfo(current).canonicalFilePath(), QFileInfo(closeDir_).canonicalFilePath());
    QVERIFY(QFile::exists(WrittenSettingsPath()));
}

void TestIOmodFM::closeBeforeStartUpKeepsTheSettingsFile() {
    // Closed before the first tick, the window has none of the file's settings
    // in effect: it must not write its defaults over them.
    const QByteArray settings = "2\r\n/some/project.kmf\r\n1\r\nT\r\n";
    QVERIFY(WriteBytes(WrittenSettingsPath(), settings));
    QVERIFY(w_->close());
    QCOMPARE(ReadBytes(WrittenSettingsPath()), settings);
    QVERIFY(prompter_->shown.empty());
}

void TestIOmodFM::exitRequestsTheClose() {
    StartUp();
    w_->Exit2->trigger();
    QCOMPARE(Probe().Closing(), 1);  // the first phase, as with the close box
    QCOMPARE(board_->Log().back().value, 0);
    w_->Timer1Timer();
    QVERIFY(!w_->isVisible());
}

void TestIOmodFM::tickWhileClosingOnlyRequestsTheClose() {
    Probe().Document().SetRecords(DatedRecord(5));
    StartActive(3);
    Probe().Document().SetChangeCount(1);
    prompter_->answers.push_back(Answer::Cancel);
    QVERIFY(!w_->close());
    w_->StatusBar1->Panel(2)->setText(QStringLiteral("clock"));
    w_->Timer1Timer();  // asks, is cancelled: no pass, no clock
    QCOMPARE(Probe().PortOut(), 0);
    QCOMPARE(Panel(2), QStringLiteral("clock"));
    QCOMPARE(Probe().WorkList()[6], std::string("0"));
}

// What the buttons and the passes do in each mode is the controller's rule
// (ControlTest's ActivationByMode); the window shows the activation and hands
// its project's records over.
void TestIOmodFM::activationByMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("workLines");
    QTest::newRow("Manual") << 1 << 0;
    QTest::newRow("Timer") << 2 << 9;
    QTest::newRow("Both") << 3 << 9;
}

void TestIOmodFM::activationByMode() {
    QFETCH(int, mode);
    QFETCH(int, workLines);

    Probe().Document().SetRecords(DatedRecord(7));
    StartActive(mode);
    auto p = Probe();
    QCOMPARE(p.Active(), 1);
    QCOMPARE(int(p.WorkList().size()), workLines);
    QVERIFY(!w_->Mode1->menuAction()->isEnabled());
    QCOMPARE(Panel(1), QStringLiteral("Activated..."));
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->ActiveButt, pictures::kMagentaOn));
    QCOMPARE(w_->ActiveButt->text(), QStringLiteral("Activate"));
    QCOMPARE(Writes(), std::size_t{0});
    QCOMPARE(p.Indicators(), QStringList(8, QStringLiteral("OFF")));
}

void TestIOmodFM::deactivationSwitchesAllOff() {
    StartActive(3);
    w_->ActiveButtClick();
    auto p = Probe();
    QCOMPARE(p.Active(), 0);
    QCOMPARE(Writes(), std::size_t{1});  // 0 even though no relay was on
    QCOMPARE(board_->Log().back().value, 0);
    QCOMPARE(p.Indicators(), QStringList(8, QStringLiteral("all-off")));
    QVERIFY(w_->Mode1->menuAction()->isEnabled());
    QCOMPARE(Panel(1), QStringLiteral("Deactivated..."));
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->ActiveButt, pictures::kMagentaOff));
}

void TestIOmodFM::autoActiveClickTwiceLeavesItAsItWas() {
    StartActive(3);
    w_->AutoStart1Click();
    QVERIFY(w_->AutoStart1->isChecked());
    w_->AutoStart1->trigger();  // as the menu does it
    QVERIFY(!w_->AutoStart1->isChecked());
    QCOMPARE(Probe().Active(), 1);
}

void TestIOmodFM::modeSelectionMovesTheCheckMark() {
    StartUp();
    // Chosen from the menu, even an item that is already checked stays checked.
    w_->Both1->trigger();
    QCOMPARE(CheckedMode(), w_->Both1);
    w_->Time1->trigger();
    QCOMPARE(CheckedMode(), w_->Time1);
    QCOMPARE(Probe().Mode(), 2);
    QCOMPARE(w_->ModeLabel->text(), QStringLiteral("Timer"));
    QCOMPARE(Writes(), std::size_t{0});
}

void TestIOmodFM::setButtonsComposeTheByte() {
    StartUp();
    auto p = Probe();
    w_->SpeedButton1Click(w_->SetButtons[0]);
    w_->SetButtons[7]->click();
    QCOMPARE(p.SetBits(), 129);
    QCOMPARE(p.SetState(0), 1);
    QCOMPARE(p.SetState(7), 1);
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->SetButtons[7], pictures::kGreenOn));
    QCOMPARE(Panel(1), QStringLiteral("Modify relays..."));
    QCOMPARE(Writes(), std::size_t{0});
    QCOMPARE(p.PortOut(), 0);
    w_->SetButtons[7]->click();
    QCOMPARE(p.SetBits(), 1);
    QCOMPARE(p.SetState(7), 0);
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->SetButtons[7], pictures::kRedOn));
}

namespace {
QString AccessibleText(QWidget* widget, QAccessible::Text which) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face != nullptr ? face->text(which) : QStringLiteral("<none>");
}
}  // namespace

// A screen reader hears which relay a SET button or a light is for, and the
// light's state; the light shows its state in a word, not by colour alone.
void TestIOmodFM::lightsAndSetButtonsAreNamedWithTheirState() {
    const auto names = [this] {
        QStringList all;
        for (QLabel* image : w_->OutImages) all << AccessibleText(image, QAccessible::Name);
        return all;
    };
    // The words a user reads beside each light: the text on its row, to its
    // right, in its column.
    const auto marks = [this] {
        QStringList all;
        for (QLabel* image : w_->OutImages) {
            const QRect light = image->geometry();
            QStringList beside;
            for (QLabel* label : image->parentWidget()->findChildren<QLabel*>()) {
                const QRect at = label->geometry();
                if (label != image && label->isVisible() && at.left() >= light.right() &&
                    at.top() <= light.center().y() && at.bottom() >= light.center().y() &&
                    !label->text().isEmpty()) {
                    beside << label->text();
                }
            }
            all << (beside.size() == 1 ? beside[0]
                                       : QStringLiteral("<%1 words>").arg(beside.size()));
        }
        return all;
    };
    QStringList off;
    for (int k = 1; k <= 8; ++k) off << QStringLiteral("Relay %1: off").arg(k);
    QCOMPARE(names(), off);  // the window as created: all off
    for (int k = 0; k < 8; ++k) {
        QCOMPARE(AccessibleText(w_->SetButtons[static_cast<std::size_t>(k)], QAccessible::Name),
                 QStringLiteral("Relay %1").arg(k + 1));
    }
    StartActive(3);
    w_->SetButtons[2]->click();
    QCOMPARE(AccessibleText(w_->SetButtons[2], QAccessible::Description),
             QStringLiteral("set: on"));
    QCOMPARE(AccessibleText(w_->SetButtons[3], QAccessible::Description),
             QStringLiteral("set: off"));
    w_->WriteButtClick();
    QStringList expected = off;
    expected[2] = QStringLiteral("Relay 3: on");
    QCOMPARE(names(), expected);
    QStringList words(8, QStringLiteral("off"));
    words[2] = QStringLiteral("on");
    QCOMPARE(marks(), words);
    w_->SetAllButtClick();
    QCOMPARE(marks(), QStringList(8, QStringLiteral("on")));
    QCOMPARE(AccessibleText(w_->OutImages[7], QAccessible::Name), QStringLiteral("Relay 8: on"));
    // Deactivated: the all-off pictures, every light off.
    w_->ActiveButtClick();
    QCOMPARE(Probe().Indicators(), QStringList(8, QStringLiteral("all-off")));
    QCOMPARE(names(), off);
    QCOMPARE(marks(), QStringList(8, QStringLiteral("off")));
}

// A SET button with the keyboard focus is framed; the others are not.
void TestIOmodFM::setButtonsShowTheKeyboardFocus() {
    StartUp();
    w_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w_.get()));
    QPushButton* button = w_->SetButtons[4];
    const QImage before = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    QVERIFY(button->hasFocus());
    const QImage focused = button->grab().toImage();
    QVERIFY(focused != before);
    const QColor frame = button->palette().color(QPalette::Highlight);
    // The frame runs along all four edges.
    for (const QPoint at : {QPoint(0, 11), QPoint(22, 11), QPoint(11, 0), QPoint(11, 21)}) {
        const QPoint scaled = at * focused.devicePixelRatio();
        QCOMPARE(focused.pixelColor(scaled), frame);
        QVERIFY(before.pixelColor(scaled) != frame);
    }
    // Tab moves it on to the next button, which then has the frame.
    QTest::keyClick(button, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w_->SetButtons[5]);
    QCOMPARE(button->grab().toImage(), before);
}

// Every control a keyboard user can reach has a name for a screen reader.
void TestIOmodFM::everyControlThatTakesTheFocusHasAName() {
    StartUp();
    int reached = 0;
    for (QWidget* w : w_->findChildren<QWidget*>()) {
        if (w->window() != w_.get() || !(w->focusPolicy() & Qt::TabFocus)) continue;
        ++reached;
        QVERIFY2(!AccessibleText(w, QAccessible::Name).trimmed().isEmpty(),
                 qPrintable(w->objectName()));
    }
    QVERIFY(reached >= 13);  // eight SET buttons, Write, Clear All, Set All, Edit, Activate
}

void TestIOmodFM::setAllThenWriteWritesSetBits() {
    StartActive(3);
    w_->SpeedButton1Click(w_->SetButtons[0]);
    w_->SpeedButton1Click(w_->SetButtons[7]);
    w_->SetAllButtClick();
    QCOMPARE(board_->Data(1), 255);
    w_->WriteButtClick();
    QCOMPARE(Probe().PortOut(), 129);
    QCOMPARE(board_->Data(1), 129);
    QStringList expected(8, QStringLiteral("OFF"));
    expected[0] = expected[7] = QStringLiteral("ON");
    QCOMPARE(Probe().Indicators(), expected);
}

void TestIOmodFM::pressFeedbackEvenWhenIgnored() {
    StartActive(2);
    QTest::mousePress(w_->ClearAllButt, Qt::LeftButton);
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->ClearAllButt, pictures::kRedOn));
    QTest::mouseRelease(w_->ClearAllButt, Qt::LeftButton);
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->ClearAllButt, pictures::kRedOff));
    QTest::mousePress(w_->SetAllButt, Qt::LeftButton);
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->SetAllButt, pictures::kGreenOn));
    QTest::mouseRelease(w_->SetAllButt, Qt::LeftButton);
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->SetAllButt, pictures::kGreenOff));
    // Timer mode: the clicks themselves did nothing.
    QCOMPARE(Writes(), std::size_t{0});
    QCOMPARE(Panel(1), QStringLiteral("Activated..."));
    // A keyboard click gives no feedback.
    w_->SetAllButt->setFocus();
    QTest::keyPress(w_->SetAllButt, Qt::Key_Space);
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->SetAllButt, pictures::kGreenOff));
    QTest::keyRelease(w_->SetAllButt, Qt::Key_Space);
}

// When a pass writes is the controller's rule (ControlTest's
// PassesWriteOnlyWhenTheByteChanges); the tick runs the pass, and the lights
// show what it switched.
void TestIOmodFM::tickRunsTheSchedulerAndShowsWhatItSwitched() {
    Probe().Document().SetRecords(DatedRecord(8));
    StartActive(2);
    clock_->Set(test::ClockReading(2003, 12, 24, 17));  // before ON
    w_->Timer1Timer();
    QCOMPARE(Writes(), std::size_t{0});
    QCOMPARE(Probe().Indicators(), QStringList(8, QStringLiteral("OFF")));
    clock_->Set(test::ClockReading(2003, 12, 24, 18));  // ON
    w_->Timer1Timer();
    QCOMPARE(Probe().PortOut(), 128);
    QCOMPARE(board_->Data(1), 128);
    QStringList lights(8, QStringLiteral("OFF"));
    lights[7] = QStringLiteral("ON");
    QCOMPARE(Probe().Indicators(), lights);
    clock_->Set(test::ClockReading(2003, 12, 26, 8, 30, 1));  // after OFF
    w_->Timer1Timer();
    QCOMPARE(board_->Data(1), 0);
    QCOMPARE(Probe().Indicators(), QStringList(8, QStringLiteral("OFF")));
}

void TestIOmodFM::tickShowsTheClockUnlessEditorVisible() {
    StartUp();
    w_->Timer1Timer();
    QCOMPARE(Panel(2), Regional{}.TimeText(kNow));
    QCOMPARE(Panel(2), QStringLiteral("12:00:00"));
    bool ranInEditor = false;
    QTimer::singleShot(0, w_.get(), [&] {
        QVERIFY(w_->ChanFm->isVisible());
        QCOMPARE(Panel(2), QString());
        w_->Timer1Timer();
        QCOMPARE(Panel(2), QString());
        ranInEditor = true;
        w_->ChanFm->reject();
    });
    w_->OutEditButtClick();
    QVERIFY(ranInEditor);
    w_->Timer1Timer();
    QCOMPARE(Panel(2), QStringLiteral("12:00:00"));
}

void TestIOmodFM::invalidRecordStopsTheSystem() {
    auto records = DatedRecord(1);
    const auto bad = DatedRecord(9);
    records.insert(records.end(), bad.begin(), bad.end());
    Probe().Document().SetRecords(records);
    StartActive(3);
    w_->SetAllButtClick();
    w_->Timer1Timer();

    auto p = Probe();
    QCOMPARE(p.Active(), 0);
    QCOMPARE(p.PortOut(), 0);
    QCOMPARE(board_->Data(1), 0);
    QCOMPARE(p.Indicators(), QStringList(8, QStringLiteral("OFF")));
    QCOMPARE(Panel(1), QStringLiteral("System error..."));
    // The box opens once the tick has returned.
    QTRY_COMPARE(prompter_->Texts(QStringLiteral("Error")),
                 QStringList{QStringLiteral("Fatal error in time data. Record 1.")});
    QVERIFY(IOmodFMProbe::ShowsGlyph(w_->ActiveButt, pictures::kMagentaOff));
    QCOMPARE(w_->ActiveButt->text(), QStringLiteral("Activate"));
    QVERIFY(!w_->Mode1->menuAction()->isEnabled());
    // Later ticks only show the clock.
    const std::size_t writes = Writes();
    w_->Timer1Timer();
    QCOMPARE(Writes(), writes);
    QCOMPARE(prompter_->Texts(QStringLiteral("Error")).size(), 1);
    // Activate, deactivate gives the Mode menu back: the controller's rule
    // (ControlTest's AfterAStopActivateThenDeactivateGivesTheModeChoiceBack).
}

void TestIOmodFM::failedWriteShowsOnPortPanelAndKeepsRunning() {
    Probe().Document().SetRecords(DatedRecord(3));
    StartActive(3);
    QLabel* panel = w_->StatusBar1->Panel(0);
    QVERIFY(panel->toolTip().isEmpty());
    board_->SetWritesFail(true);
    w_->SetAllButtClick();
    QCOMPARE(Probe().Active(), 1);
    QCOMPARE(panel->toolTip(),
             QStringLiteral("Writing 0xFF to port 0x378 failed on the simulated board."));
    QVERIFY(panel->styleSheet().contains(QStringLiteral("red")));
    QCOMPARE(panel->text(), QStringLiteral("LPT 1"));
    QCOMPARE(Panel(1), QStringLiteral("Port write error: LPT 1"));
    QVERIFY(prompter_->shown.empty());
    // Scheduling goes on meanwhile.
    board_->SetWritesFail(false);
    w_->ClearAllButtClick();
    QCOMPARE(Panel(1), QStringLiteral("All relays OFF"));
    w_->Timer1Timer();
    QCOMPARE(Probe().PortOut(), 4);
    QCOMPARE(board_->Data(1), 4);
    QVERIFY(panel->toolTip().isEmpty());
    QVERIFY(panel->styleSheet().isEmpty());
}

void TestIOmodFM::manualOutputIsNotReportedAsDoneWhenTheWriteFails_data() {
    QTest::addColumn<int>("button");  // 0 Write, 1 Clear All, 2 Set All
    QTest::addColumn<QString>("done");
    // The window shows what the controller tells; the rule for each button
    // is the controller's (ControlTest's ButtonsToAFailingPort).
    QTest::newRow("Write") << 0 << QStringLiteral("Write relay data");
}

void TestIOmodFM::manualOutputIsNotReportedAsDoneWhenTheWriteFails() {
    QFETCH(int, button);
    QFETCH(QString, done);
    const std::array<void (TIOmodFM::*)(), 3> clicks = {
        &TIOmodFM::WriteButtClick, &TIOmodFM::ClearAllButtClick, &TIOmodFM::SetAllButtClick};
    StartActive(1);
    board_->SetWritesFail(true);
    // The first failure, and one while writes already fail: neither is success.
    for (int attempt = 0; attempt < 2; ++attempt) {
        w_->SpeedButton1Click(w_->SetButtons[attempt]);
        (w_.get()->*clicks[button])();
        QCOMPARE(Panel(1), QStringLiteral("Port write error: LPT 1"));
    }
    QCOMPARE(board_->Log().size(), std::size_t{0});
    board_->SetWritesFail(false);
    (w_.get()->*clicks[button])();
    QCOMPARE(Panel(1), done);
}

void TestIOmodFM::selectedPortThatIsNotThereIsShownAsUnusable() {
    // Only the second port in the table: LPT 1 keeps its number and base 0,
    // where writes would go nowhere.
    board_->SetBases({0, 0x278, 0});
    QVERIFY(WriteBytes(SettingsPath(), "1\r\n*\r\n1\r\nT\r\n"));  // Auto Active
    StartUp();
    QLabel* panel = w_->StatusBar1->Panel(0);
    QCOMPARE(panel->text(), QStringLiteral("LPT 1"));
    QVERIFY(panel->styleSheet().contains(QStringLiteral("red")));
    QCOMPARE(panel->toolTip(), QStringLiteral("LPT 1 has no base address: no port is there."));
    // Active by Auto Active, so it can be switched off.
    QVERIFY(w_->ActiveButt->isEnabled());
    QCOMPARE(Probe().BaseAddress(), 0);
    QCOMPARE(w_->PortFm->L_LPTs->text(), QStringLiteral("1"));
    QCOMPARE(w_->PortFm->L_Base->text(), QStringLiteral("000h"));
    // Activated all the same by Auto Active: output by hand is not shown as done.
    QCOMPARE(Probe().Active(), 1);
    w_->SetAllButtClick();
    QCOMPARE(Panel(1), QStringLiteral("Port Error: LPT 1"));
    QCOMPARE(board_->Data(1), 0);
    QCOMPARE(board_->Data(2), 0);
    // No byte went to address 0, where no port is.
    QVERIFY(board_->Log().empty());
}

void TestIOmodFM::setUpPortByPortCount_data() {
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("base");
    QTest::newRow("one port, LPT1") << 1 << 1 << 1 << QStringLiteral("378h");
    QTest::newRow("two ports, LPT2") << 2 << 2 << 2 << QStringLiteral("278h");
    QTest::newRow("two ports, 3 turns into 2") << 2 << 3 << 2 << QStringLiteral("278h");
    QTest::newRow("three ports, LPT3") << 3 << 3 << 3 << QStringLiteral("3BCh");
    QTest::newRow("no port in the table") << 0 << 2 << 1 << QStringLiteral("000h");
}

void TestIOmodFM::setUpPortByPortCount() {
    QFETCH(int, ports);
    QFETCH(int, chosen);
    QFETCH(int, selected);
    QFETCH(QString, base);

    std::array<std::uint16_t, 3> bases{};
    for (int i = 0; i < ports; ++i) bases[i] = kThreePorts[i];
    board_->SetBases(bases);
    StartUp();
    w_->PortFm->SpinLPT->SetMaxValue(3);
    w_->PortFm->SpinLPT->SetValue(chosen);
    w_->SetUpPort();

    QCOMPARE(int(port_->LPTNumber()), selected);
    QCOMPARE(w_->PortFm->SpinLPT->MaxValue(), ports);
    QCOMPARE(w_->PortFm->L_LPTs->text(), QString::number(ports));
    QCOMPARE(w_->PortFm->L_Base->text(), base);
    QCOMPARE(Probe().BaseAddress(), ports ? int(kThreePorts[selected - 1]) : 0);
    QCOMPARE(Panel(0), QStringLiteral("LPT %1").arg(selected));
    // With no port in the table the selected LPT has none behind it: it is
    // shown as unusable, and the system cannot be activated on it.
    const bool usable = ports != 0;
    QCOMPARE(w_->ActiveButt->isEnabled(), usable);
    QCOMPARE(w_->StatusBar1->Panel(0)->styleSheet().contains(QStringLiteral("red")), !usable);
    if (!usable) QCOMPARE(Panel(1), QStringLiteral("Port Error: LPT 1"));
    QCOMPARE(Writes(), std::size_t{0});
}

void TestIOmodFM::setUpPortWithoutPort() {
    StartUp();
    QCOMPARE(Panel(0), QStringLiteral("LPT 1"));
    // The driver goes away: the next selection reports it.
    port_->CloseDriver();
    board_->SetDriverAvailable(false);
    port_->OpenDriver();
    w_->SetUpPort();
    QCOMPARE(Panel(0), QString());
    QCOMPARE(Panel(1), QStringLiteral("Port Error: LPT 1"));
    QCOMPARE(Probe().BaseAddress(), 0);
    QVERIFY(!w_->ActiveButt->isEnabled());
    QVERIFY(!w_->StatusBar1->Panel(0)->toolTip().isEmpty());
    // The dialog keeps what it showed.
    QCOMPARE(w_->PortFm->L_LPTs->text(), QStringLiteral("3"));
    QCOMPARE(w_->PortFm->L_Base->text(), QStringLiteral("378h"));
}

void TestIOmodFM::portDialogOkWithoutDriverLeavesThePortError() {
    board_->SetDriverAvailable(false);
    StartUp();
    QTimer::singleShot(0, w_.get(), [&] { w_->PortFm->OKbutt->click(); });
    w_->Set1Click();
    // The message panel says why, not "Ready".
    QCOMPARE(Panel(1), QStringLiteral("Port Error: LPT 1"));
    QVERIFY(!w_->ActiveButt->isEnabled());
}

void TestIOmodFM::portDialogCancelRestoresTheNumber() {
    StartUp();
    QString duringDialog;
    QTimer::singleShot(0, w_.get(), [&] {
        duringDialog = Panel(1);
        w_->PortFm->SpinLPT->SetText(QStringLiteral("3"));
        QCOMPARE(w_->PortFm->SpinLPT->Value(), 3);
        w_->PortFm->BitBtn2->click();
    });
    w_->Set1Click();
    QCOMPARE(duringDialog, QStringLiteral("Modify LPT port..."));
    QCOMPARE(w_->PortFm->SpinLPT->Value(), 1);
    QCOMPARE(int(port_->LPTNumber()), 1);
    QCOMPARE(Panel(0), QStringLiteral("LPT 1"));
    QCOMPARE(Panel(1), QStringLiteral("Ready"));
}

void TestIOmodFM::portDialogOkSelectsThePort() {
    StartActive(3);
    w_->SetAllButtClick();
    QTimer::singleShot(0, w_.get(), [&] {
        w_->PortFm->SpinLPT->SetText(QStringLiteral("2"));
        w_->PortFm->OKbutt->click();
    });
    const std::size_t writes = Writes();
    w_->Set1Click();
    QCOMPARE(int(port_->LPTNumber()), 2);
    QCOMPARE(Probe().BaseAddress(), 0x278);
    QCOMPARE(Panel(0), QStringLiteral("LPT 2"));
    QCOMPARE(Panel(1), QStringLiteral("Ready"));
    // The relays follow the selection: off at the port left, on at the new.
    QCOMPARE(Writes(), writes + 2);
    QCOMPARE(board_->Data(1), 0);
    QCOMPARE(board_->Data(2), 255);
    w_->WriteButtClick();
    QCOMPARE(board_->Data(2), 0);
    QCOMPARE(board_->Log().back().address, 0x278);
}

void TestIOmodFM::statusBarDoubleClickOpensPortDialog() {
    StartUp();
    for (int panel = 0; panel < 3; ++panel) {
        bool opened = false;
        QTimer::singleShot(0, w_.get(), [&] {
            opened = w_->PortFm->isVisible();
            w_->PortFm->reject();
        });
        QTest::mouseDClick(w_->StatusBar1->Panel(panel), Qt::LeftButton);
        QVERIFY2(opened, qPrintable(QStringLiteral("panel %1").arg(panel)));
        QCOMPARE(Panel(1), QStringLiteral("Ready"));
    }
}

void TestIOmodFM::saveWritesTheRecordList() {
    StartUp();
    auto p = Probe();
    p.Document().SetRecords(DatedRecord(8));
    p.Document().SetChangeCount(2);
    prompter_->fileNames.push_back(ProjectPath(QStringLiteral("a.kmf")));
    QVERIFY(w_->Save1Click());
    QCOMPARE(prompter_->shown.back().caption, QStringLiteral("Save Module Data"));
    QCOMPARE(ReadBytes(ProjectPath(QStringLiteral("a.kmf"))),
             QByteArray::fromStdString(JoinLines(DatedRecord(8))));
    QCOMPARE(p.ProjectFileName(), ProjectPath(QStringLiteral("a.kmf")));
    QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <a.kmf>"));
    QCOMPARE(p.Document().ChangeCount(), 0);

    // An empty list saves as an empty file.
    p.Document().SetRecords({});
    prompter_->fileNames.push_back(ProjectPath(QStringLiteral("empty.kmf")));
    QVERIFY(w_->Save1Click());
    QCOMPARE(ReadBytes(ProjectPath(QStringLiteral("empty.kmf"))), QByteArray());
}

void TestIOmodFM::saveCancelledOrFailingChangesNothing_data() {
    QTest::addColumn<QString>("saveAs");
    QTest::addColumn<QString>("failure");
    QTest::newRow("cancelled") << QString() << QString();
    QTest::newRow("cannot create")
        << QStringLiteral("no folder/b.kmf") << QStringLiteral("Cannot create file %1.");
}

void TestIOmodFM::saveCancelledOrFailingChangesNothing() {
    QFETCH(QString, saveAs);
    QFETCH(QString, failure);
    WriteProject(QStringLiteral("old.kmf"), DatedRecord(1));
    StartUp();
    w_->OpenTheProjectFile(ProjectPath(QStringLiteral("old.kmf")));
    auto p = Probe();
    p.Document().SetChangeCount(1);
    if (!saveAs.isEmpty()) prompter_->fileNames.push_back(ProjectPath(saveAs));
    QVERIFY(!w_->Save1Click());
    QCOMPARE(p.ProjectFileName(), ProjectPath(QStringLiteral("old.kmf")));
    QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <old.kmf>"));
    QCOMPARE(p.Document().ChangeCount(), 1);
    if (failure.isEmpty()) {
        QVERIFY(prompter_->Texts(QStringLiteral("Failure")).isEmpty());
    } else {
        const QString path =
            QString::fromStdString(fs::absolute(ProjectPath(saveAs).toStdString()).string());
        QCOMPARE(prompter_->Texts(QStringLiteral("Failure")),
                 QStringList{failure.arg(QDir::toNativeSeparators(path))});
    }
}

void TestIOmodFM::loadFlows_data() {
    QTest::addColumn<int>("changes");
    QTest::addColumn<int>("answer");      // to the question, when there is one
    QTest::addColumn<QString>("saveAs");  // "" cancels the save dialog
    QTest::addColumn<bool>("openOffered");
    QTest::addColumn<bool>("openChosen");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("saved");

    const auto yes = int(Answer::Yes), no = int(Answer::No), cancel = int(Answer::Cancel);
    QTest::newRow("no changes") << 0 << no << QString() << true << true << true << false;
    QTest::newRow("no changes, open cancelled")
        << 0 << no << QString() << true << false << false << false;
    QTest::newRow("changes, Cancel")
        << 2 << cancel << QString() << false << false << false << false;
    QTest::newRow("changes, No") << 2 << no << QString() << true << true << true << false;
    QTest::newRow("changes, No, open cancelled")
        << 2 << no << QString() << true << false << false << false;
    QTest::newRow("changes, Yes, saved")
        << 2 << yes << QStringLiteral("kept.kmf") << true << true << true << true;
    QTest::newRow("changes, Yes, save cancelled")
        << 2 << yes << QString() << false << false << false << false;
    QTest::newRow("changes, Yes, save failing")
        << 2 << yes << QStringLiteral("no folder/kept.kmf") << false << false << false << false;
}

void TestIOmodFM::loadFlows() {
    QFETCH(int, changes);
    QFETCH(int, answer);
    QFETCH(QString, saveAs);
    QFETCH(bool, openOffered);
    QFETCH(bool, openChosen);
    QFETCH(bool, loaded);
    QFETCH(bool, saved);

    WriteProject(QStringLiteral("other.kmf"), DatedRecord(6));
    StartUp();
    auto p = Probe();
    p.Document().SetRecords(DatedRecord(2));
    p.Document().SetChangeCount(changes);
    prompter_->answers.push_back(static_cast<Answer>(answer));
    if (!saveAs.isEmpty()) prompter_->fileNames.push_back(ProjectPath(saveAs));
    if (openChosen) prompter_->fileNames.push_back(ProjectPath(QStringLiteral("other.kmf")));

    w_->Load1Click();

    QCOMPARE(
        prompter_->Texts(QStringLiteral("Confirm")),
        changes ? QStringList{QStringLiteral("Time/Rules have changed.\n\nSave?")} : QStringList());
    bool offered = false;
    for (const auto& shown : prompter_->shown) {
        if (shown.kind == QStringLiteral("Open")) {
            offered = true;
            QCOMPARE(shown.caption, QStringLiteral("Load Module Data"));
        }
    }
    QCOMPARE(offered, openOffered);
    QCOMPARE(QFile::exists(ProjectPath(QStringLiteral("kept.kmf"))), saved);
    if (loaded) {
        QCOMPARE(p.Document().Records(), DatedRecord(6));
        QCOMPARE(p.Document().ChangeCount(), 0);
        QCOMPARE(p.ProjectFileName(), ProjectPath(QStringLiteral("other.kmf")));
        QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <other.kmf>"));
        QCOMPARE(p.OpenDialogName(), ProjectPath(QStringLiteral("other.kmf")));
    } else {
        QCOMPARE(p.Document().Records(), DatedRecord(2));
        QCOMPARE(p.Document().ChangeCount(), changes);
        QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  "));
    }
}

void TestIOmodFM::loadMissingFileEmptiesTheListAndKeepsCaption() {
    WriteProject(QStringLiteral("first.kmf"), DatedRecord(1));
    StartUp();
    w_->OpenTheProjectFile(ProjectPath(QStringLiteral("first.kmf")));
    auto p = Probe();
    p.Document().SetChangeCount(1);
    prompter_->answers.push_back(Answer::No);
    prompter_->fileNames.push_back(ProjectPath(QStringLiteral("missing.kmf")));
    w_->Load1Click();
    QVERIFY(p.Document().Records().empty());
    QVERIFY(p.ProjectFileName().isEmpty());
    QCOMPARE(p.Document().ChangeCount(), 0);
    QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <first.kmf>"));
    QCOMPARE(prompter_->Texts(QStringLiteral("Failure")), QStringList());
}

void TestIOmodFM::loadLineEndsAsTheyCome() {
    StartUp();
    const QString path = ProjectPath(QStringLiteral("mixed.kmf"));
    QVERIFY(WriteBytes(path, "1\n2\r3\r\n4"));
    w_->OpenTheProjectFile(path);
    QCOMPARE(Probe().Document().Records(), (std::vector<std::string>{"1", "2", "3", "4"}));
    QVERIFY(WriteBytes(path, QByteArray()));
    w_->OpenTheProjectFile(path);
    QVERIFY(Probe().Document().Records().empty());
    QCOMPARE(Probe().ProjectFileName(), path);
    QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <mixed.kmf>"));
}

namespace {
// `lines` with every full stop a comma.
std::vector<std::string> WithComma(std::vector<std::string> lines) {
    for (std::string& line : lines) std::replace(line.begin(), line.end(), '.', ',');
    return lines;
}
}  // namespace

// A project runs in the window as the runner and the plan tool run it, from
// whichever separator it was written with: its numbers are held in this
// system's separator, the status bar says so, and the passes switch it.
void TestIOmodFM::loadReadsTheFilesDecimalSeparator_data() {
    QTest::addColumn<QChar>("regional");
    QTest::addColumn<QChar>("file");
    QTest::addColumn<QString>("note");
    QTest::newRow("comma project, full stop system")
        << QChar('.') << QChar(',') << "Decimal ',' read as '.'";
    QTest::newRow("full stop project, comma system")
        << QChar(',') << QChar('.') << "Decimal '.' read as ','";
    QTest::newRow("comma project, comma system") << QChar(',') << QChar(',') << "";
}
void TestIOmodFM::loadReadsTheFilesDecimalSeparator() {
    QFETCH(QChar, regional);
    QFETCH(QChar, file);
    QFETCH(QString, note);
    const char sep = static_cast<char>(regional.unicode());
    w_ = std::make_unique<TIOmodFM>(
        *port_, *prompter_, *clock_, Regional{sep, QStringLiteral("HH:mm:ss")},
        SettingsFolders{startDir_.toStdString(), closeDir_.toStdString(), false});
    w_->Timer1->stop();
    w_->show();
    const auto as = [](std::vector<std::string> lines, QChar c) {
        return c == QLatin1Char(',') ? WithComma(std::move(lines)) : lines;
    };
    std::vector<std::string> records = DatedRecord(8);
    records[3] = records[8] = "1.5";  // pulsing 1.5 s on, 0.5 s off
    records[4] = "0.5";
    const std::vector<std::string> written = as(records, file);
    WriteProject(QStringLiteral("other.kmf"), written);
    StartUp();
    const QString before = Panel(1);
    prompter_->fileNames.push_back(ProjectPath(QStringLiteral("other.kmf")));
    w_->Load1Click();
    auto p = Probe();
    QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <other.kmf>"));
    QCOMPARE(p.Document().ChangeCount(), 0);
    // Converted, the time lines have the system's separator and the toggle
    // texts a full stop; a file in the system's separator is held as it is.
    std::vector<std::string> held = written;
    if (!note.isEmpty()) {
        held = as(records, regional);
        for (const std::size_t k : {3, 4, 8}) held[k] = records[k];
    }
    QCOMPARE(p.Document().Records(), held);
    QCOMPARE(Panel(1), note.isEmpty() ? before : note);
    QCOMPARE(w_->StatusBar1->Panel(1)->toolTip().isEmpty(), note.isEmpty());

    // The passes run it: ON at 18:00, the toggle's OFF phase 1.5 s later.
    clock_->Set(test::ClockReading(2003, 12, 24, 17));
    w_->Time1Click();
    w_->ActiveButtClick();
    w_->Timer1Timer();
    clock_->Set(test::ClockReading(2003, 12, 24, 18));
    w_->Timer1Timer();
    QCOMPARE(board_->Data(1), 128);
    for (int pass = 0; pass < 15; ++pass) w_->Timer1Timer();
    QCOMPARE(board_->Data(1), 0);
    QCOMPARE(p.Active(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(prompter_->Texts(QStringLiteral("Error")), QStringList());

    // Saved, it is written in the system's separator.
    w_->ActiveButtClick();
    prompter_->fileNames.push_back(ProjectPath(QStringLiteral("saved.kmf")));
    QVERIFY(w_->Save1Click());
    QCOMPARE(ReadProjectFile(ProjectPath(QStringLiteral("saved.kmf")).toStdString()),
             std::optional(held));
}

// The last project, written with a comma, opens at start-up as a Load opens
// it; the note stays in view after the port's text, whether or not the
// system activates at start.
void TestIOmodFM::startUpProjectWithTheOtherSeparatorSaysSo_data() {
    QTest::addColumn<QByteArray>("autoActive");
    QTest::newRow("inactive") << QByteArray("F");
    QTest::newRow("auto active") << QByteArray("T");
}
void TestIOmodFM::startUpProjectWithTheOtherSeparatorSaysSo() {
    QFETCH(QByteArray, autoActive);
    WriteProject(QStringLiteral("p.kmf"), WithComma(DatedRecord(4)));
    QVERIFY(WriteBytes(SettingsPath(), "1\r\n" + ProjectPath(QStringLiteral("p.kmf")).toUtf8() +
                                           "\r\n3\r\n" + autoActive + "\r\n"));
    StartUp();
    QCOMPARE(Probe().Document().Records(), DatedRecord(4));
    QCOMPARE(Probe().Active(), autoActive[0] == 'T' ? 1 : 0);
    QCOMPARE(Panel(1), QStringLiteral("Decimal ',' read as '.'"));
    QVERIFY(!w_->StatusBar1->Panel(1)->toolTip().isEmpty());
    // The next message replaces the note and its tooltip.
    w_->SpeedButton1Click(w_->SetButtons[0]);
    QCOMPARE(Panel(1), QStringLiteral("Modify relays..."));
    QVERIFY(w_->StatusBar1->Panel(1)->toolTip().isEmpty());
}

// A file whose time lines use both separators is refused at Load, naming the
// line, as the runner refuses it; the records on hand stay.
void TestIOmodFM::loadRefusesAFileWithBothSeparators() {
    WriteProject(QStringLiteral("first.kmf"), DatedRecord(1));
    std::vector<std::string> mixed = WithComma(DatedRecord(2));
    const std::vector<std::string> second = DatedRecord(3);  // full stops
    mixed.insert(mixed.end(), second.begin(), second.end());
    WriteProject(QStringLiteral("mixed.kmf"), mixed);
    StartUp();
    w_->OpenTheProjectFile(ProjectPath(QStringLiteral("first.kmf")));
    prompter_->fileNames.push_back(ProjectPath(QStringLiteral("mixed.kmf")));
    w_->Load1Click();
    const QStringList errors = prompter_->Texts(QStringLiteral("Error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].startsWith(QDir::toNativeSeparators(ProjectPath("mixed.kmf")) +
                                  QStringLiteral(" was not loaded.")),
             qPrintable(errors[0]));
    QVERIFY2(errors[0].contains(QStringLiteral("Line 11 (record 1) has the decimal separator '.' "
                                               "where the lines before it have ','")),
             qPrintable(errors[0]));
    auto p = Probe();
    QCOMPARE(p.Document().Records(), DatedRecord(1));
    QCOMPARE(p.ProjectFileName(), ProjectPath(QStringLiteral("first.kmf")));
    QCOMPARE(w_->windowTitle(), QStringLiteral("TAV4100 v161203  <first.kmf>"));
}

void TestIOmodFM::editorHandOver() {
    StartUp();
    auto p = Probe();
    p.Document().SetRecords(DatedRecord(1));
    // Cancel, the changed records discarded: nothing comes back.
    prompter_->answers.push_back(Answer::Yes);
    QTimer::singleShot(0, w_.get(), [&] {
        QCOMPARE(w_->ChanFm->EditList(), DatedRecord(1));
        w_->ChanFm->EditList() = DatedRecord(5);
        w_->ChanFm->reject();
    });
    w_->OutEditButtClick();
    QCOMPARE(p.Document().Records(), DatedRecord(1));
    // OK: the editor's list becomes the record list; no change reported, no count.
    QTimer::singleShot(0, w_.get(), [&] {
        w_->ChanFm->EditList() = DatedRecord(5);
        w_->ChanFm->accept();
    });
    w_->OutEditButtClick();
    QCOMPARE(p.Document().Records(), DatedRecord(5));
    QCOMPARE(p.Document().ChangeCount(), 0);
    QVERIFY(p.WorkList().empty());
}

void TestIOmodFM::incompleteRecordIsNamedAndOpensFromTheScheduleWindow() {
    // Two records and three lines of a third: activation stops at the first
    // pass, and the box says which record.
    auto records = DatedRecord(1);
    const auto second = DatedRecord(2);
    records.insert(records.end(), second.begin(), second.end());
    records.insert(records.end(), {"4", second[1], second[2]});
    Probe().Document().SetRecords(records);
    StartActive(2);
    w_->Timer1Timer();
    QCOMPARE(Probe().Active(), 0);
    QTRY_COMPARE(prompter_->Texts(QStringLiteral("Error")),
                 QStringList{QStringLiteral("Fatal error in time data. Record 2.")});

    // A double click on that record in the schedule window opens the editor
    // at it, showing its lines.
    w_->Schedule1Click();
    QVERIFY(QTest::qWaitFor(
        [&] { return w_->ScheduleFm->ShownGeneration() == w_->ScheduleFm->RequestedGeneration(); },
        20'000));
    QTableView* view = w_->ScheduleFm->RecordView;
    QCOMPARE(view->model()->rowCount(), 3);
    QString label;
    QString lines;
    QTimer::singleShot(0, w_.get(), [&] {
        label = w_->ChanFm->findChild<QLabel*>(QStringLiteral("RecNumLabel"))->text();
        // The text area the editor shows in place of the fields.
        QStringList shown;
        for (QPlainTextEdit* area : w_->ChanFm->findChildren<QPlainTextEdit*>()) {
            if (area->isVisible()) shown << area->toPlainText();
        }
        lines = shown.size() == 1 ? shown[0] : QStringLiteral("<%1 text areas>").arg(shown.size());
        w_->ChanFm->reject();
    });
    QVERIFY(QTest::qWaitForWindowExposed(w_->ScheduleFm));
    view->scrollTo(view->model()->index(2, 0));
    const QRect row = view->visualRect(view->model()->index(2, 0));
    QVERIFY2(view->viewport()->rect().contains(row.center()), "row 2 is in view");
    // A double click as Qt delivers it: press, release, double click, release.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(label, QStringLiteral("2"));
    QVERIFY(lines.startsWith(QStringLiteral("Record 2 is incomplete: 3 of 9 lines.")));
    QCOMPARE(Probe().Document().Records(), records);
}

void TestIOmodFM::contentsOpensTheHelpWindow() {
    Probe().Document().SetRecords(DatedRecord(2));
    StartActive(3);
    bool opened = false;
    QTimer::singleShot(0, w_.get(), [&] {
        opened = w_->HelpFm->isVisible();
        w_->Timer1Timer();  // ticks go on while the help is open
        w_->HelpFm->accept();
    });
    w_->Contents1->trigger();
    QVERIFY(opened);
    QCOMPARE(board_->Data(1), 2);
}

QTEST_MAIN(TestIOmodFM)
#include "IOmodFMTest.moc"
