#pragma once
// TIOmodFM: the main window. It owns the program's run-time state (the output
// byte, the manual byte, mode and activation and the scheduler's working copy,
// held by the controller; the records, their file and the change count, held
// by the project document) and its 100 ms tick drives the whole system: the
// first tick runs the start-up sequence, later ticks show the clock and, while
// the system is active, run one scheduler pass and put its result on the relay
// port.
//
// The rules (activation, modes, the manual outputs and their guards, the
// tick's pass, the close phases) are the controller's; the window's handlers
// hand each event to it and show what it tells them.
//
// The window receives everything outside itself: the port component (with the
// back end main chose), the message boxes and file dialogs, the clock, the
// regional settings and the folders of the settings file.

#include <QMainWindow>
#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "control/RelayControl.h"
#include "document/ProjectDocument.h"
#include "history/SwitchHistory.h"
#include "names/RelayNames.h"
#include "schedule/Clock.h"
#include "schedule/RecordList.h"
#include "schedule/Scheduler.h"
#include "widgets/Prompter.h"
#include "widgets/Regional.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

namespace tav {

class TChanFm;
class THelpFm;
class TPortFm;
class TPortIO;
class TRelayNamesFm;
class TStatusBar;
namespace overview {
class TScheduleFm;
}

// Where the settings file "k41.dat" is read and written.
struct SettingsFolders {
    // Read at start-up.
    std::filesystem::path startUp;
    // Written at close (the program uses the same folder for both).
    std::filesystem::path atClose;
    // Whether the close makes `atClose` the process's current directory before
    // writing (the real program does; tests keep theirs).
    bool makeCurrentAtClose = false;
};

class TIOmodFM : public QMainWindow, private ControlView {
    Q_OBJECT

public:
    inline static constexpr int kClientWidth = 245;  // pixels, status bar included
    inline static constexpr int kClientHeight = 239;
    inline static constexpr int kIndicatorTag = 100;  // the picture sources' Tag

    // Builds the window (FormCreate) and then the record editor, the port
    // dialog and the help window, in that order. Timer1 runs from here on.
    TIOmodFM(TPortIO& port, Prompter& prompter, Clock& clock, const Regional& regional,
             SettingsFolders folders, QWidget* parent = nullptr);
    ~TIOmodFM() override;

    // Controls, owned by the window through Qt's parent chain.
    QFrame* Panel10 = nullptr;                           // indicator column
    QFrame* Panel2 = nullptr;                            // SET column
    QFrame* Panel3 = nullptr;                            // output buttons
    QFrame* Panel1 = nullptr;                            // Edit, Activate and the mode label
    std::array<QLabel*, kRelayCount> OutImages{};        // Out1image .. Out8image, Tag 0..7
    std::array<QLabel*, kRelayCount> OutMarks{};         // "on" or "off" beside each picture
    std::array<QPushButton*, kRelayCount> SetButtons{};  // SpeedButton1, 3, .. 15, Tag 0..7
    QLabel* AllOffImage = nullptr;
    QLabel* OffImage = nullptr;
    QLabel* OnImage = nullptr;
    QPushButton* WriteButt = nullptr;
    QPushButton* ClearAllButt = nullptr;
    QPushButton* SetAllButt = nullptr;
    QPushButton* OutEditButt = nullptr;
    QPushButton* ActiveButt = nullptr;
    QLabel* ModeLabel = nullptr;
    TStatusBar* StatusBar1 = nullptr;

    QMenu* File1 = nullptr;
    QAction* Load1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* AutoStart1 = nullptr;
    QAction* Exit2 = nullptr;
    QMenu* Mode1 = nullptr;
    QAction* Manual1 = nullptr;
    QAction* Time1 = nullptr;
    QAction* Both1 = nullptr;
    QMenu* Port1 = nullptr;
    QAction* Set1 = nullptr;
    QAction* Names1 = nullptr;  // "Relay &names..."
    QMenu* View1 = nullptr;
    QAction* Schedule1 = nullptr;  // Ctrl+T
    QMenu* Help1 = nullptr;
    QAction* Contents1 = nullptr;

    QTimer* Timer1 = nullptr;

    // The other three windows, children of this one.
    TChanFm* ChanFm = nullptr;
    TPortFm* PortFm = nullptr;
    THelpFm* HelpFm = nullptr;
    TRelayNamesFm* NamesFm = nullptr;
    // The schedule window, created when first asked for; not modal.
    overview::TScheduleFm* ScheduleFm = nullptr;

signals:
    // At the start of every run of Timer1Timer; for measuring the tick.
    void Ticked();

public slots:
    // The tick: a pending close, the start-up sequence, or clock and scheduler.
    void Timer1Timer();

    void Manual1Click();
    void Time1Click();
    void Both1Click();
    void ActiveButtClick();
    void AutoStart1Click();

    void SpeedButton1Click(QPushButton* Sender);
    void WriteButtClick();
    void ClearAllButtClick();
    void SetAllButtClick();
    void ClearAllButtMouseDown();
    void ClearAllButtMouseUp();
    void SetAllButtMouseDown();
    void SetAllButtMouseUp();
    // Repaints the eight indicators from the output byte.
    void UpdatePortOutIndicators(bool AllOff);

    void OutEditButtClick();
    void Contents1Click();
    // Opens the schedule window; a double click on a record there opens the
    // editor at that record, handed over as the Edit button does it.
    void Schedule1Click();
    void Set1Click();
    // Lets the user name the relays; OK keeps the names in the names file
    // beside the settings file and shows them wherever a relay is named.
    void Names1Click();
    void StatusBar1DblClick();
    void SetUpPort();

    // True when the file was written; false when the dialog was cancelled or
    // the write failed (the failure has been reported).
    bool Save1Click();
    void Load1Click();
    void OpenTheProjectFile(const QString& FileName);
    void ResetAll();
    void Exit2Click();

public:
    // The close check; false refuses the close.
    bool FormCloseQuery();
    // A project named on the command line: the start-up sequence opens it in
    // place of the last project the settings file names.
    void SetStartProject(const QString& FileName) { startProject_ = FileName; }
    // A project handed over by a later copy of the program (a double-click on
    // a project file while this copy runs): the window comes to the front and
    // the project is loaded as Load loads the file its dialog gave, after the
    // same question when the records have unsaved changes ("Cancel" keeps the
    // current project). For after the start-up sequence, with no modal window
    // open (app/ProjectHandOff.cpp waits for that).
    void OpenHandedProject(const QString& FileName);
    // Whether the start-up sequence has run.
    bool StartedUp() const { return !control_.FirstTick(); }
    // Whether a close has begun (the relays are off and the close is asked again).
    bool ClosingDown() const { return control_.Closing(); }

    // The end of the user's session (a logoff or a shutdown), after which the
    // system may end the process at any moment (app/SessionEnd.cpp).
    // Asked first: before anything is asked the relays go off, unsaved
    // records are kept in the recovery file beside the settings file (offered
    // at the next start) and the settings file is written. Then, when
    // `mayAsk`, the records are asked about as at a close: the answer decides
    // whether the project file is saved too, and false refuses the end
    // ("Cancel", or a save that did not happen).
    bool QueryEndSession(bool mayAsk);
    // The end did not come: what the question or the recovery file settled
    // counts as unsaved again, the recovery file goes, and the relays and the
    // ticks are back.
    void EndSessionCancelled();
    // The end comes: the whole close at once, without a question: relays off,
    // the settings file written, the driver closed as it was found.
    void EndSession();
    // The recovery file's path.
    std::filesystem::path RecoveryFile() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class IOmodFMProbe;

    void FormCreate();
    void BuildPanels();
    void BuildMenu();
    void BuildStatusBar();
    void ConnectHandlers();

    // The controller's start-up order, with what this program reads for it.
    void StartUpSequence();
    // The settings file, the project, the port and the records a session end
    // kept, between the driver's opening and the mode.
    StartUpChoice ReadStart();
    void FormClose();
    // What the refused close leaves behind is undone: the tick runs again and
    // the relays get the output byte the indicators show.
    void ResumeAfterRefusedClose();
    void WriteSettingsFile();
    // The close question about unsaved records; false for "Cancel" or for a
    // save that did not happen.
    bool SettleUnsavedRecords();
    // Asks `question` about unsaved records (ProjectDocument::MayDiscard);
    // true when they may be given up.
    bool MayDiscardRecords(const QString& question);
    // The caption for the project as it stands.
    void ShowCaption();
    // At start-up: records a session end kept are offered back.
    void OfferRecoveredRecords();

    // What the controller asks the window to show.
    void ShowOutput(std::int32_t portOut, bool allOff) override;
    void ShowStatus(const ControlStatus& status) override;
    void ShowActive(bool active) override;
    void EnableModeChoice(bool enabled) override;
    void EnableActivation(bool enabled) override;
    void PortChanged() override;
    void ShowMode(Mode mode) override;
    void ShowSetButton(int k, bool on) override;
    void PortWritten(std::uint8_t value) override;
    void ReportFatal(std::string_view text, int recordNumber) override;

    // The port panel, the port dialog's labels and the panel's reason.
    void ShowPortState();
    // The reason for the selected LPT on the port panel, in red while the port
    // cannot be used or its writes fail.
    void ShowPortPanel();
    void SetStatusText(const QString& text);
    // The state of indicator `k` in words: its mark, its accessible name and
    // its tooltip.
    void ShowIndicatorState(int k, bool on);
    // The relays' names on the SET buttons, the lights and in the editor.
    void ShowRelayNames();
    // What the last project opened says in status panel 1: that its numbers
    // were converted to this system's decimal separator; nothing otherwise.
    void ShowLoadNote();

    TPortIO& PortIO1;
    Prompter& prompter_;
    Clock& clock_;
    Regional regional_;
    SettingsFolders folders_;
    // The relays' names, read at start-up from beside the settings file.
    RelayNames relayNames_;
    // What the controller wrote to the port during this run, for the
    // schedule window; in memory only.
    SwitchHistory switchHistory_;

    // The output byte, the SET buttons' byte, the mode, the activation, the
    // close and first-tick flags, the base address and the work list.
    TRelayControl control_;

    // The records, their file and the unsaved edits.
    ProjectDocument document_;
    // What a session end that was asked about put aside: the change count it
    // cleared, and whether the recovery file was written.
    std::int32_t sessionChangeCount_ = 0;
    bool recoveryWritten_ = false;

    // The name last chosen in each file dialog, offered the next time.
    QString openDialogName_ = QStringLiteral("*.kmf");
    QString saveDialogName_ = QStringLiteral("*.kmf");
    QString startProject_;  // opened by the start-up sequence when not empty
    // The decimal separator the last project opened was converted from.
    std::optional<char> convertedFrom_;
};

}  // namespace tav
