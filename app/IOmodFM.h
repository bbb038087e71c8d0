#pragma once
// TIOmodFM: the main window. It owns the program's run-time state (the output
// byte, the manual byte, mode and activation, the record list and the
// scheduler's working copy, the project file name and the change count) and its
// 100 ms tick drives the whole system: the first tick runs the start-up
// sequence, later ticks show the clock and, while the system is active, run one
// scheduler pass and put its result on the relay port.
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

#include "schedule/Clock.h"
#include "schedule/RecordList.h"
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
class TStatusBar;
namespace overview {
class TScheduleFm;
}

// Where the settings file "k41.dat" is read and written.
struct SettingsFolders {
    // Read at start-up: the process's current directory.
    std::filesystem::path startUp;
    // Written at close: the executable's folder.
    std::filesystem::path atClose;
    // Whether the close makes `atClose` the process's current directory before
    // writing (the real program does; tests keep theirs).
    bool makeCurrentAtClose = false;
};

class TIOmodFM : public QMainWindow {
    Q_OBJECT

public:
    inline static constexpr int kClientWidth = 245;  // pixels, status bar included
    inline static constexpr int kClientHeight = 239;
    inline static constexpr std::chrono::milliseconds kTickInterval{100};
    inline static constexpr int kRelayCount = 8;
    inline static constexpr int kIndicatorTag = 100;  // the picture sources' Tag

    inline static const QString kBaseCaption = QStringLiteral("TAV4100 v161203  ");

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
    QMenu* View1 = nullptr;
    QAction* Schedule1 = nullptr;  // Ctrl+T
    QMenu* Help1 = nullptr;
    QAction* Contents1 = nullptr;

    QTimer* Timer1 = nullptr;

    // The other three windows, children of this one.
    TChanFm* ChanFm = nullptr;
    TPortFm* PortFm = nullptr;
    THelpFm* HelpFm = nullptr;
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
    void UpdatePortOutIndicators(bool AllOff);

    void OutEditButtClick();
    void Contents1Click();
    // Opens the schedule window; a double click on a record there opens the
    // editor at that record, handed over as the Edit button does it.
    void Schedule1Click();
    void Set1Click();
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

    void StartUpSequence();
    // The tick's answer to an invalid record: the system stops, the relays go
    // off, and "Fatal error in time data." is shown after the tick.
    void StopOnInvalidRecord();
    void FormClose();
    // What the refused close leaves behind is undone: the tick runs again and
    // the relays get the output byte the indicators show.
    void ResumeAfterRefusedClose();
    void WriteSettingsFile();
    void SelectMode(int mode, QAction* item, const QString& label);

    // The one way to the port: the low 16 bits of BaseAddress and the low 8 of
    // `value`; a write the back end could not carry out shows on the port panel.
    // True when the byte reached the selected port.
    bool WriteOut(std::int32_t value);
    void ShowPortPanel();
    // Writes to the selected, usable port fail now.
    bool PortFailing() const;
    // What the message panel says after a write that did not get through.
    QString PortTroubleText() const;
    void SetStatusText(const QString& text);
    QString FileNamePart(const QString& path) const;

    TPortIO& PortIO1;
    Prompter& prompter_;
    Clock& clock_;
    Regional regional_;
    SettingsFolders folders_;

    // Main window state.
    std::int32_t PortOut = 0;
    std::int32_t SetBits = 0;
    std::int32_t ChangeCount = 0;
    std::int32_t BaseAddress = 0;
    std::int32_t Mode = 0;
    QString ProjectFileName;
    std::uint8_t FirstTick = 1;
    std::uint8_t Active = 0;
    std::uint8_t Closing = 0;
    std::array<std::uint8_t, kRelayCount> SetStates{};
    tav::RecordList RecordList;
    tav::RecordList WorkList;

    // The name last chosen in each file dialog, offered the next time.
    QString openDialogName_ = QStringLiteral("*.kmf");
    QString saveDialogName_ = QStringLiteral("*.kmf");
};

}  // namespace tav
