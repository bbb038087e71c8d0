// The main window at the end of the user's session: relays off, unsaved
// records kept in the recovery file and the settings file written before
// anything is asked; then the records asked about while the program may ask,
// and the whole close at once with no question: the settings file written,
// the driver closed. A recovery file is offered at the next start.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/IOmodFM.h"
#include "port/PortIO.h"
#include "port/SimulatedBoard.h"
#include "schedule/TextFile.h"
#include "tests/app/IOmodFMProbe.h"
#include "tests/schedule/FakeClock.h"
#include "tests/support/Files.h"
#include "tests/support/Records.h"
#include "tests/widgets/ScriptedPrompter.h"
#include "widgets/Window.h"

using namespace tav;

namespace {

const DateTime kNow = test::ClockReading(2003, 12, 25, 12);
const QString kCloseQuestionStart = QStringLiteral("Time values have changed.");
const QString kRecoveredQuestionStart = QStringLiteral("Time values that were not saved");

using tav::test::ReadBytes;

QByteArray Joined(const RecordList& lines) {
    return QByteArray::fromStdString(JoinLines(lines));
}

// The test's scripted answers, with a look at the world at the moment each
// question is asked: what a process ended right then leaves behind.
class WatchedPrompter final : public Prompter {
public:
    explicit WatchedPrompter(test::ScriptedPrompter& scripted) : scripted_(scripted) {}
    std::function<void()> beforeConfirm;

    void Inform(QWidget* parent, const QString& caption, const QString& text) override {
        scripted_.Inform(parent, caption, text);
    }
    void Error(QWidget* parent, const QString& text) override { scripted_.Error(parent, text); }
    Answer Confirm(QWidget* parent, const QString& text, bool withCancel) override {
        if (beforeConfirm) beforeConfirm();
        return scripted_.Confirm(parent, text, withCancel);
    }
    void ReportFailure(QWidget* parent, const QString& text) override {
        scripted_.ReportFailure(parent, text);
    }
    QString OpenFileName(QWidget* parent, const FileDialogSpec& spec,
                         const QString& initial) override {
        return scripted_.OpenFileName(parent, spec, initial);
    }
    QString SaveFileName(QWidget* parent, const FileDialogSpec& spec,
                         const QString& initial) override {
        return scripted_.SaveFileName(parent, spec, initial);
    }

private:
    test::ScriptedPrompter& scripted_;
};

}  // namespace

Q_DECLARE_METATYPE(Answer)

class TestSessionEnd : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::shared_ptr<SimulatedBoard> board_;
    std::unique_ptr<TPortIO> port_;
    std::unique_ptr<test::ScriptedPrompter> prompter_;
    std::unique_ptr<WatchedPrompter> watched_;
    std::unique_ptr<test::FakeClock> clock_;
    std::unique_ptr<TIOmodFM> w_;

    QString Folder() const { return dir_->filePath(QStringLiteral("settings")); }
    QString SettingsFile() const { return Folder() + QStringLiteral("/k41.dat"); }
    QString RecoveryFile() const { return FromPath(w_->RecoveryFile()); }
    QString ProjectPath() const { return dir_->filePath(QStringLiteral("plan.kmf")); }
    IOmodFMProbe Probe() { return IOmodFMProbe(*w_); }

    void MakeWindow() {
        w_ = std::make_unique<TIOmodFM>(*port_, *watched_, *clock_, Regional{},
                                        SettingsFolders{ToPath(Folder()), ToPath(Folder()), false});
        w_->Timer1->stop();  // the test fires the ticks itself
        w_->show();
    }

    // Started on a project, in Timer mode, active, with relay 1 on; then the
    // records are edited and not saved.
    void StartWithUnsavedRecords(int changes) {
        QVERIFY(!WriteLinesFile(ToPath(ProjectPath()), test::DatedRecord(1)).has_value());
        QVERIFY(
            !WriteLinesFile(ToPath(SettingsFile()), {"1", ProjectPath().toStdString(), "2", "T"})
                 .has_value());
        MakeWindow();
        w_->Timer1Timer();  // start-up: the project, Timer mode, activated
        QCOMPARE(Probe().Mode(), 2);
        QCOMPARE(Probe().Active(), 1);
        w_->Timer1Timer();  // the first pass switches relay 1 on
        QCOMPARE(int(board_->Data(1)), 1);
        Probe().Document().SetRecords(test::DatedRecord(5));
        Probe().Document().SetChangeCount(changes);
        QVERIFY(QFile::remove(SettingsFile()));
    }

private slots:
    void initTestCase() { qRegisterMetaType<Answer>(); }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir().mkpath(Folder()));
        board_ = std::make_shared<SimulatedBoard>();
        port_ = std::make_unique<TPortIO>(MakeSimulatedBackend(board_),
                                          [](std::chrono::milliseconds) {});
        prompter_ = std::make_unique<test::ScriptedPrompter>();
        watched_ = std::make_unique<WatchedPrompter>(*prompter_);
        clock_ = std::make_unique<test::FakeClock>(kNow);
    }

    void cleanup() {
        w_.reset();
        watched_.reset();
        port_.reset();
        board_.reset();
        dir_.reset();
    }

    void endSettlesTheRecordsThenClosesAtOnce_data() {
        QTest::addColumn<int>("changes");
        QTest::addColumn<bool>("mayAsk");
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("saveChosen");  // the save dialog gives a name
        QTest::addColumn<bool>("ends");        // the end is agreed to
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("kept");  // in the recovery file
        QTest::newRow("nothing unsaved")
            << 0 << true << Answer::No << false << true << false << false;
        QTest::newRow("asked: Yes, saved")
            << 2 << true << Answer::Yes << true << true << true << false;
        QTest::newRow("asked: Yes, save cancelled")
            << 2 << true << Answer::Yes << false << false << false << false;
        QTest::newRow("asked: No") << 2 << true << Answer::No << false << true << false << false;
        QTest::newRow("asked: Cancel")
            << 2 << true << Answer::Cancel << false << false << false << false;
        QTest::newRow("may not ask: kept")
            << 2 << false << Answer::No << false << true << false << true;
    }
    void endSettlesTheRecordsThenClosesAtOnce() {
        QFETCH(int, changes);
        QFETCH(bool, mayAsk);
        QFETCH(Answer, answer);
        QFETCH(bool, saveChosen);
        QFETCH(bool, ends);
        QFETCH(bool, saved);
        QFETCH(bool, kept);
        StartWithUnsavedRecords(changes);
        const QString savedAs = dir_->filePath(QStringLiteral("saved.kmf"));
        prompter_->answers.push_back(answer);
        if (saveChosen) prompter_->fileNames.push_back(savedAs);

        QCOMPARE(w_->QueryEndSession(mayAsk), ends);
        const bool asked = changes != 0 && mayAsk;
        QCOMPARE(prompter_->Texts(QStringLiteral("Confirm")).size(), asked ? 1 : 0);
        if (asked) {
            QVERIFY(prompter_->Texts(QStringLiteral("Confirm"))[0].startsWith(kCloseQuestionStart));
        }
        QCOMPARE(QFile::exists(savedAs), saved);
        if (saved) QCOMPARE(ReadBytes(savedAs), Joined(test::DatedRecord(5)));
        QCOMPARE(QFile::exists(RecoveryFile()), kept);
        if (kept) QCOMPARE(ReadBytes(RecoveryFile()), Joined(test::DatedRecord(5)));
        if (!ends) {
            // The session goes on as before: running, records still unsaved.
            QVERIFY(w_->isVisible());
            QCOMPARE(int(board_->Data(1)), 1);
            QCOMPARE(Probe().Document().ChangeCount(), changes);
            return;
        }

        const std::size_t shownBefore = prompter_->shown.size();
        w_->EndSession();
        QVERIFY(!w_->isVisible());
        QCOMPARE(prompter_->shown.size(), shownBefore);  // nothing asked, nothing reported
        QCOMPARE(int(board_->Data(1)), 0);               // relays off
        QVERIFY(!port_->ActiveHW());                     // the driver closed
        const QString project = saved ? savedAs : ProjectPath();
        QCOMPARE(
            ReadBytes(SettingsFile()),
            QByteArray("1\r\n") + QDir::toNativeSeparators(project).toUtf8() + "\r\n2\r\nT\r\n");
    }

    // The system may end the process at any moment once it has announced the
    // end, the question still on the screen: by then the relays are off, the
    // unsaved records kept and the settings written. The answer decides only
    // whether the project file is saved too; a refused end brings the relays
    // and the ticks back.
    void beforeTheQuestionRelaysAreOffAndNothingIsLeftToLose_data() {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("saveChosen");
        QTest::addColumn<bool>("ends");
        QTest::newRow("Yes, saved") << Answer::Yes << true << true;
        QTest::newRow("Yes, save cancelled") << Answer::Yes << false << false;
        QTest::newRow("No") << Answer::No << false << true;
        QTest::newRow("Cancel") << Answer::Cancel << false << false;
    }
    void beforeTheQuestionRelaysAreOffAndNothingIsLeftToLose() {
        QFETCH(Answer, answer);
        QFETCH(bool, saveChosen);
        QFETCH(bool, ends);
        StartWithUnsavedRecords(2);
        const QString savedAs = dir_->filePath(QStringLiteral("saved.kmf"));
        prompter_->answers.push_back(answer);
        if (saveChosen) prompter_->fileNames.push_back(savedAs);
        const QByteArray settingsOfTheRun = QByteArray("1\r\n") +
                                            QDir::toNativeSeparators(ProjectPath()).toUtf8() +
                                            "\r\n2\r\nT\r\n";
        int asked = 0;
        watched_->beforeConfirm = [&] {
            ++asked;
            QCOMPARE(int(board_->Data(1)), 0);
            QCOMPARE(ReadBytes(RecoveryFile()), Joined(test::DatedRecord(5)));
            QCOMPARE(ReadBytes(SettingsFile()), settingsOfTheRun);
            QVERIFY(!w_->Timer1->isActive());
        };

        QCOMPARE(w_->QueryEndSession(true), ends);
        QCOMPARE(asked, 1);
        // The question settled the records: nothing is kept for the next start.
        QVERIFY(!QFile::exists(RecoveryFile()));
        QCOMPARE(QFile::exists(savedAs), saveChosen);
        if (!ends) {
            QCOMPARE(int(board_->Data(1)), 1);
            QVERIFY(w_->Timer1->isActive());
            QCOMPARE(Probe().Document().ChangeCount(), 2);
            return;
        }
        QCOMPARE(int(board_->Data(1)), 0);
        QCOMPARE(ReadBytes(SettingsFile()),
                 QByteArray("1\r\n") +
                     QDir::toNativeSeparators(saveChosen ? savedAs : ProjectPath()).toUtf8() +
                     "\r\n2\r\nT\r\n");
        w_->EndSession();
        QVERIFY(!w_->isVisible());
        QCOMPARE(asked, 1);
        QCOMPARE(int(board_->Data(1)), 0);
    }

    // With nothing to ask about, the relays go off and the settings file is
    // written when the end is announced, not only when it comes.
    void endAnnouncedWithNothingUnsavedSwitchesOffAndWritesTheSettings() {
        StartWithUnsavedRecords(0);
        QVERIFY(w_->QueryEndSession(true));
        QVERIFY(prompter_->shown.empty());
        QCOMPARE(int(board_->Data(1)), 0);
        QCOMPARE(ReadBytes(SettingsFile()), QByteArray("1\r\n") +
                                                QDir::toNativeSeparators(ProjectPath()).toUtf8() +
                                                "\r\n2\r\nT\r\n");
        QVERIFY(!QFile::exists(RecoveryFile()));
        // The end does not come: the relays are back, the ticks go on.
        w_->EndSessionCancelled();
        QCOMPARE(int(board_->Data(1)), 1);
        QVERIFY(w_->Timer1->isActive());
    }

    // An end that was agreed to but did not come: records that the recovery
    // file or a "No" settled are unsaved again, and the close asks about them.
    void endThatDoesNotComeLeavesTheRecordsUnsaved_data() {
        QTest::addColumn<bool>("mayAsk");
        QTest::newRow("kept in the recovery file") << false;
        QTest::newRow("asked: No") << true;
    }
    void endThatDoesNotComeLeavesTheRecordsUnsaved() {
        QFETCH(bool, mayAsk);
        StartWithUnsavedRecords(3);
        if (mayAsk) prompter_->answers.push_back(Answer::No);
        QVERIFY(w_->QueryEndSession(mayAsk));
        w_->EndSessionCancelled();
        QVERIFY(!QFile::exists(RecoveryFile()));
        QCOMPARE(Probe().Document().ChangeCount(), 3);
        prompter_->shown.clear();
        prompter_->answers.push_back(Answer::Cancel);
        w_->close();  // first phase: relays off
        w_->Timer1Timer();
        QCOMPARE(prompter_->Texts(QStringLiteral("Confirm")).size(), 1);
        QVERIFY(w_->isVisible());
    }

    // Unsaved records that no question settled are kept, not asked about.
    void endWithoutTheQueryKeepsTheRecords() {
        StartWithUnsavedRecords(1);
        w_->EndSession();
        QVERIFY(!w_->isVisible());
        QVERIFY(prompter_->shown.empty());
        QCOMPARE(ReadBytes(RecoveryFile()), Joined(test::DatedRecord(5)));
        QCOMPARE(int(board_->Data(1)), 0);
    }

    void keptRecordsAreOfferedAtTheNextStart_data() {
        QTest::addColumn<Answer>("answer");
        QTest::newRow("taken back") << Answer::Yes;
        QTest::newRow("declined") << Answer::No;
    }
    void keptRecordsAreOfferedAtTheNextStart() {
        QFETCH(Answer, answer);
        QVERIFY(!WriteLinesFile(ToPath(ProjectPath()), test::DatedRecord(1)).has_value());
        QVERIFY(
            !WriteLinesFile(ToPath(SettingsFile()), {"1", ProjectPath().toStdString(), "3", "F"})
                 .has_value());
        QVERIFY(!WriteLinesFile(ToPath(Folder() + QStringLiteral("/k41-unsaved.kmf")),
                                test::DatedRecord(7))
                     .has_value());
        prompter_->answers.push_back(answer);
        MakeWindow();
        w_->Timer1Timer();  // start-up
        QCOMPARE(prompter_->Texts(QStringLiteral("Confirm")).size(), 1);
        QVERIFY(prompter_->Texts(QStringLiteral("Confirm"))[0].startsWith(kRecoveredQuestionStart));
        const bool taken = answer == Answer::Yes;
        QCOMPARE(Probe().Document().Records(), taken ? test::DatedRecord(7) : test::DatedRecord(1));
        QCOMPARE(Probe().Document().ChangeCount() != 0, taken);
        QCOMPARE(Probe().ProjectFileName(), ProjectPath());
        QVERIFY(!QFile::exists(RecoveryFile()));  // offered once
    }
};

QTEST_MAIN(TestSessionEnd)
#include "SessionEndTest.moc"
