#include "app/IOmodFM.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/RelayNamesFm.h"
#include "app/StatusBar.h"
#include "app/settings/Settings.h"
#include "editor/ChanFm.h"
#include "help/HelpFm.h"
#include "overview/ScheduleFm.h"
#include "port/PortIO.h"
#include "port/dialog/PortFm.h"
#include "resources/Pictures.h"
#include "schedule/Scheduler.h"
#include "widgets/FocusButton.h"
#include "widgets/SpinEdit.h"
#include "widgets/Window.h"

namespace tav {

namespace {

// Status bar panels.
constexpr int kPortPanel = 0;
constexpr int kMessagePanel = 1;
constexpr int kClockPanel = 2;
constexpr int kPortPanelWidth = 40;  // pixels
constexpr int kMessagePanelWidth = 130;

// Places in the client area (left, top, width, height in pixels).
constexpr int kRowPitch = 24;
constexpr int kIndicatorTop = 29;
constexpr int kSetButtonTop = 24;
constexpr int kSourcePicturesLeft = 344;  // outside the client area
constexpr int kMarkLeft = 77;             // the indicators' state words
constexpr int kMarkWidth = 20;

// The filters' descriptions are "4100 Module Files  " (two trailing blanks) and
// "4100 Module File"; Qt shows each pattern after its description.
FileDialogSpec LoadSpec() {
    return {QStringLiteral("Load Module Data"),
            QStringLiteral("4100 Module Files   (*.kmf);;All Files (*)"), QStringLiteral("kmf"),
            false};
}

FileDialogSpec SaveSpec() {
    return {QStringLiteral("Save Module Data"),
            QStringLiteral("4100 Module File (*.kmf);;All Files (*)"), QStringLiteral("kmf"), true};
}

QFrame* MakePanel(QWidget* parent, int left, int top, int width, int height) {
    auto* panel = new QFrame(parent);
    panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panel->setGeometry(left, top, width, height);
    return panel;
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, const QString& glyph, int left,
                        int top, int width, int height) {
    auto* button = new QPushButton(QIcon(glyph), text, parent);
    button->setGeometry(left, top, width, height);
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

namespace {
// The texts of the questions, with an empty line between the sentences. A
// message box breaks its plain text at line feeds on every platform; a
// carriage return breaks it on some only.
const QString kCloseQuestion = QStringLiteral("Time values have changed.\n\nSave?");
const QString kLoadQuestion = QStringLiteral("Time/Rules have changed.\n\nSave?");
}  // namespace

TIOmodFM::TIOmodFM(TPortIO& port, Prompter& prompter, Clock& clock, const Regional& regional,
                   SettingsFolders folders, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint),
      PortIO1(port),
      prompter_(prompter),
      clock_(clock),
      regional_(regional),
      folders_(std::move(folders)),
      switchHistory_(clock_.Now()),
      control_(PortIO1, clock_, regional_.decimalSeparator, *this) {
    control_.KeepHistory(&switchHistory_);
    setWindowTitle(QStringLiteral("TAV4100"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    setFont(font);

    BuildPanels();
    BuildStatusBar();
    BuildMenu();
    FormCreate();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(kPassInterval);
    ConnectHandlers();

    // The other windows, created after this one; the start-up sequence needs
    // the port dialog, so Timer1 starts only once they exist.
    ChanFm = new TChanFm(prompter_, clock_, regional_, this);
    PortFm = new TPortFm(PortIO1, this);
    HelpFm = new THelpFm(this);
    NamesFm = new TRelayNamesFm(this);

    // Fixed size: the client area plus whatever height the menu bar takes.
    layout();
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    CentreOnScreen(*this);
    Timer1->start();
}

TIOmodFM::~TIOmodFM() = default;

void TIOmodFM::FormCreate() {
    QApplication::setWindowIcon(QIcon(pictures::kMainIcon));
    // The first tick is to come, no close is pending and the system is
    // inactive: the controller starts that way.
    // Panel10 keeps its eight pictures from flickering: Qt paints every widget
    // double-buffered, so nothing is to be switched on here.
    document_.SetRecords({});
}

void TIOmodFM::BuildPanels() {
    auto* client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight);
    setCentralWidget(client);

    Panel10 = MakePanel(client, 4, 1, 99, 219);
    MakeLabel(Panel10, QStringLiteral("STATUS"), 30, 8);
    Panel2 = MakePanel(client, 103, 1, 46, 219);
    MakeLabel(Panel2, QStringLiteral("SET"), 13, 8);
    const QPixmap allOff(pictures::kIndicatorAllOff);
    for (int k = 0; k < kRelayCount; ++k) {
        const int top = kIndicatorTop + kRowPitch * k;
        MakeLabel(Panel10, QString::number(k + 1), 22, top);
        auto* image = new QLabel(Panel10);
        image->setObjectName(QStringLiteral("Out%1image").arg(k + 1));
        image->setProperty("Tag", k);
        image->setGeometry(36, top, 38, 14);
        image->setPixmap(allOff);
        image->setToolTip(QStringLiteral("Read digital IO 0"));
        OutImages[static_cast<std::size_t>(k)] = image;
        // The state in a word beside the picture, not in its colour alone.
        auto* mark = new QLabel(Panel10);
        mark->setObjectName(QStringLiteral("Out%1mark").arg(k + 1));
        mark->setGeometry(kMarkLeft, top, kMarkWidth, 14);
        OutMarks[static_cast<std::size_t>(k)] = mark;

        // A flat button that shows where the keyboard focus is.
        auto* button = new TFocusButton(QIcon(pictures::kRedOn), QString(), Panel2);
        button->setGeometry(12, kSetButtonTop + kRowPitch * k, 23, 22);
        button->setAutoDefault(false);
        button->setFocusPolicy(Qt::TabFocus);
        button->setObjectName(QStringLiteral("SpeedButton%1").arg(2 * k + 1));
        button->setProperty("Tag", k);
        button->setFlat(true);
        SetButtons[static_cast<std::size_t>(k)] = button;
        ShowSetButton(k, false);
    }
    ShowRelayNames();

    // The three picture sources, never shown.
    const auto source = [client](const QString& name, const QString& file) {
        auto* image = new QLabel(client);
        image->setObjectName(name);
        image->setProperty("Tag", kIndicatorTag);
        image->setGeometry(kSourcePicturesLeft, 0, 38, 14);
        image->setPixmap(QPixmap(file));
        image->hide();
        return image;
    };
    AllOffImage = source(QStringLiteral("AllOffImage"), pictures::kIndicatorAllOff);
    OffImage = source(QStringLiteral("OffImage"), pictures::kIndicatorOff);
    OnImage = source(QStringLiteral("OnImage"), pictures::kIndicatorOn);

    Panel3 = MakePanel(client, 148, 1, 93, 128);
    WriteButt = MakeButton(Panel3, QStringLiteral("Write"), pictures::kNotepad, 10, 12, 76, 25);
    ClearAllButt =
        MakeButton(Panel3, QStringLiteral("Clear All"), pictures::kRedOff, 10, 51, 76, 25);
    SetAllButt =
        MakeButton(Panel3, QStringLiteral("Set All   "), pictures::kGreenOff, 10, 91, 76, 25);
    ClearAllButt->installEventFilter(this);
    SetAllButt->installEventFilter(this);
    SetAllButt->setAccessibleName(QStringLiteral("Set All"));  // without the caption's blanks

    Panel1 = MakePanel(client, 149, 129, 92, 91);
    OutEditButt = MakeButton(Panel1, QStringLiteral("Edit"), pictures::kNotepad, 10, 13, 75, 25);
    ActiveButt =
        MakeButton(Panel1, QStringLiteral("Activate"), pictures::kMagentaOff, 10, 44, 75, 25);
    ModeLabel = new QLabel(QStringLiteral("Timer/Manual"), Panel1);
    ModeLabel->setGeometry(6, 72, 80, 13);
    ModeLabel->setAlignment(Qt::AlignCenter);

    for (QPushButton* button : {WriteButt, ClearAllButt, SetAllButt, OutEditButt, ActiveButt}) {
        button->setObjectName(button == WriteButt      ? QStringLiteral("WriteButt")
                              : button == ClearAllButt ? QStringLiteral("ClearAllButt")
                              : button == SetAllButt   ? QStringLiteral("SetAllButt")
                              : button == OutEditButt  ? QStringLiteral("OutEditButt")
                                                       : QStringLiteral("ActiveButt"));
    }
}

void TIOmodFM::BuildStatusBar() {
    StatusBar1 = new TStatusBar({kPortPanelWidth, kMessagePanelWidth}, centralWidget());
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setGeometry(0, kClientHeight - TStatusBar::kHeight, kClientWidth,
                            TStatusBar::kHeight);
    StatusBar1->Panel(kMessagePanel)->setText(QStringLiteral("Ready"));
}

void TIOmodFM::BuildMenu() {
    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    Load1 = File1->addAction(QStringLiteral("&Load"));
    Save1 = File1->addAction(QStringLiteral("&Save"));
    File1->addSeparator();
    AutoStart1 = File1->addAction(QStringLiteral("&Auto Active"));
    AutoStart1->setCheckable(true);
    File1->addSeparator();
    Exit2 = File1->addAction(QStringLiteral("E&xit"));

    Mode1 = menuBar()->addMenu(QStringLiteral("&Mode"));
    Manual1 = Mode1->addAction(QStringLiteral("&Manual"));
    Time1 = Mode1->addAction(QStringLiteral("&Timer"));
    Both1 = Mode1->addAction(QStringLiteral("&Both"));
    for (QAction* item : {Manual1, Time1, Both1}) item->setCheckable(true);

    Port1 = menuBar()->addMenu(QStringLiteral("&Port"));
    Set1 = Port1->addAction(QStringLiteral("&Set"));
    Names1 = Port1->addAction(QStringLiteral("Relay &names..."));
    View1 = menuBar()->addMenu(QStringLiteral("&View"));
    Schedule1 = View1->addAction(QStringLiteral("&Schedule"));
    Schedule1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    connect(Schedule1, &QAction::triggered, this, &TIOmodFM::Schedule1Click);
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    Contents1 = Help1->addAction(QStringLiteral("&Contents"));
}

void TIOmodFM::ConnectHandlers() {
    connect(Timer1, &QTimer::timeout, this, &TIOmodFM::Timer1Timer);

    connect(Load1, &QAction::triggered, this, &TIOmodFM::Load1Click);
    connect(Save1, &QAction::triggered, this, &TIOmodFM::Save1Click);
    // A checkable item inverts its own check mark when chosen, which is all
    // that Auto Active does; AutoStart1Click does the same for callers.
    connect(Exit2, &QAction::triggered, this, &TIOmodFM::Exit2Click);
    connect(Manual1, &QAction::triggered, this, &TIOmodFM::Manual1Click);
    connect(Time1, &QAction::triggered, this, &TIOmodFM::Time1Click);
    connect(Both1, &QAction::triggered, this, &TIOmodFM::Both1Click);
    connect(Set1, &QAction::triggered, this, &TIOmodFM::Set1Click);
    connect(Names1, &QAction::triggered, this, &TIOmodFM::Names1Click);
    connect(Contents1, &QAction::triggered, this, &TIOmodFM::Contents1Click);

    for (QPushButton* button : SetButtons) {
        connect(button, &QPushButton::clicked, this, [this, button] { SpeedButton1Click(button); });
    }
    connect(WriteButt, &QPushButton::clicked, this, &TIOmodFM::WriteButtClick);
    connect(ClearAllButt, &QPushButton::clicked, this, &TIOmodFM::ClearAllButtClick);
    connect(SetAllButt, &QPushButton::clicked, this, &TIOmodFM::SetAllButtClick);
    connect(OutEditButt, &QPushButton::clicked, this, &TIOmodFM::OutEditButtClick);
    connect(ActiveButt, &QPushButton::clicked, this, &TIOmodFM::ActiveButtClick);
    connect(StatusBar1, &TStatusBar::DoubleClicked, this, &TIOmodFM::StatusBar1DblClick);
}

// ---------------------------------------------------------------- the tick

void TIOmodFM::Timer1Timer() {
    emit Ticked();
    switch (control_.NextTick()) {
        case TRelayControl::TickStep::RequestClose:
            close();
            return;
        case TRelayControl::TickStep::StartUp:
            StartUpSequence();
            return;
        case TRelayControl::TickStep::Run:
            break;
    }
    if (!ChanFm->isVisible()) {
        StatusBar1->ShowTime(kClockPanel, regional_.timeForms, TimeOfDayOf(clock_.Now()));
    }
    control_.FollowPort();
    control_.RunPass();
}

// ------------------------------------------------------- start-up and close

void TIOmodFM::StartUpSequence() {
    ResetAll();
    ShowCaption();
    // The mode through the Mode menu's own action, the SET buttons' byte
    // cleared, and the activation when Auto Active is checked.
    control_.StartUp(document_.Records(), [this] { return ReadStart(); });
    // The port's text came after the project's; the project's note stays in view.
    ShowLoadNote();
}

StartUpChoice TIOmodFM::ReadStart() {
    // A file that is missing, unreadable or not four lines long leaves every
    // default in place.
    StartUpChoice choice{kDefaultMode, false};  // the settings file's default
    if (const auto settings = ReadSettingsFile(folders_.startUp / kSettingsFileName)) {
        PortIO1.SetLPTNumber(static_cast<std::uint8_t>(settings->lptNumber));
        choice.modeNumber = settings->mode;
        // "*" names no project; on this platform it could be a file's name.
        if (startProject_.isEmpty()) {
            OpenTheProjectFile(settings->project == kNoProject
                                   ? QString()
                                   : QString::fromStdString(settings->project));
        }
        AutoStart1->setChecked(settings->autoActive);
    }
    // No names file, or one that cannot be read: the relays have no names.
    relayNames_ = ReadRelayNamesFile(RelayNamesPath(folders_.startUp));
    ShowRelayNames();
    if (!startProject_.isEmpty()) OpenTheProjectFile(startProject_);

    PortFm->SpinLPT->SetValue(PortIO1.LPTNumber());
    SetUpPort();
    document_.SetChangeCount(0);
    OfferRecoveredRecords();
    choice.autoActive = AutoStart1->isChecked();
    return choice;
}

void TIOmodFM::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

bool TIOmodFM::FormCloseQuery() {
    Timer1->stop();
    if (control_.BeginClose() == TRelayControl::CloseStep::RelaysOff) {
        // First phase: relays off now, the close is asked again at the next tick.
        Timer1->setInterval(kPassInterval);
        Timer1->start();
        return false;
    }
    if (control_.RelaysOffFailed()) {
        // The program ends all the same; the user is told what it leaves behind.
        const auto fault =
            PortIO1.WriteFault() ? PortIO1.WriteFault() : PortIO1.SelectedUnavailable();
        QString text = QStringLiteral(
                           "The relays on LPT %1 could not be switched off; they may "
                           "stay on after the program ends.")
                           .arg(PortIO1.LPTNumber());
        if (fault) text += QStringLiteral("\n\n") + QString::fromStdString(fault->text);
        prompter_.Error(this, text);
    }
    if (!SettleUnsavedRecords()) {
        ResumeAfterRefusedClose();
        return false;
    }
    // Before the start-up sequence the settings of the file are not in effect
    // yet; writing them would put the defaults over the user's.
    if (!control_.FirstTick()) WriteSettingsFile();
    return true;
}

bool TIOmodFM::SettleUnsavedRecords() {
    return MayDiscardRecords(kCloseQuestion);
}

bool TIOmodFM::MayDiscardRecords(const QString& question) {
    return document_.MayDiscard(
        [this, &question] {
            switch (prompter_.Confirm(this, question, true)) {
                case Answer::Yes:
                    return SaveAnswer::Yes;
                case Answer::No:
                    return SaveAnswer::No;
                case Answer::Cancel:
                    break;
            }
            return SaveAnswer::Cancel;
        },
        [this] { return Save1Click(); });
}

void TIOmodFM::ResumeAfterRefusedClose() {
    Timer1->setInterval(kPassInterval);
    Timer1->start();
    control_.ResumeAfterRefusedClose();
}

void TIOmodFM::WriteSettingsFile() {
    if (folders_.makeCurrentAtClose) QDir::setCurrent(FromPath(folders_.atClose));
    const std::filesystem::path file = folders_.atClose / kSettingsFileName;
    const auto lines =
        FormatSettings(PortIO1.LPTNumber(), FromPath(document_.FileName()).toStdString(),
                       ModeNumber(control_.CurrentMode()), AutoStart1->isChecked());
    if (const auto error = tav::WriteSettingsFile(file, lines)) {
        // The close goes on; the settings of this run are lost, and the user is told where.
        prompter_.Error(this, QStringLiteral("The settings could not be written to %1.\n\n%2")
                                  .arg(QDir::toNativeSeparators(FromPath(file)),
                                       WithFullStop(QString::fromStdString(*error))));
    }
}

void TIOmodFM::FormClose() {
    control_.FinishClose();
}

void TIOmodFM::Exit2Click() {
    close();
}

// ------------------------------------------------------ modes and activation

void TIOmodFM::Manual1Click() {
    control_.SelectMode(Mode::Manual);
}
void TIOmodFM::Time1Click() {
    control_.SelectMode(Mode::Timer);
}
void TIOmodFM::Both1Click() {
    control_.SelectMode(Mode::Both);
}

void TIOmodFM::ActiveButtClick() {
    control_.ToggleActive(document_.Records());
}

void TIOmodFM::AutoStart1Click() {
    AutoStart1->toggle();
}

// -------------------------------------------------- relay output by hand

void TIOmodFM::SpeedButton1Click(QPushButton* Sender) {
    control_.ToggleSetButton(Sender->property("Tag").toInt());
}

void TIOmodFM::WriteButtClick() {
    control_.Write();
}

void TIOmodFM::ClearAllButtClick() {
    control_.ClearAll();
}

void TIOmodFM::SetAllButtClick() {
    control_.SetAll();
}

void TIOmodFM::ClearAllButtMouseDown() {
    ClearAllButt->setIcon(QIcon(pictures::kRedOn));
}
void TIOmodFM::ClearAllButtMouseUp() {
    ClearAllButt->setIcon(QIcon(pictures::kRedOff));
}
void TIOmodFM::SetAllButtMouseDown() {
    SetAllButt->setIcon(QIcon(pictures::kGreenOn));
}
void TIOmodFM::SetAllButtMouseUp() {
    SetAllButt->setIcon(QIcon(pictures::kGreenOff));
}

bool TIOmodFM::eventFilter(QObject* watched, QEvent* event) {
    // Press feedback comes from the mouse only; a keyboard click shows none.
    const bool down =
        event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    const bool up = event->type() == QEvent::MouseButtonRelease;
    if (watched == ClearAllButt && down) ClearAllButtMouseDown();
    if (watched == ClearAllButt && up) ClearAllButtMouseUp();
    if (watched == SetAllButt && down) SetAllButtMouseDown();
    if (watched == SetAllButt && up) SetAllButtMouseUp();
    return QMainWindow::eventFilter(watched, event);
}

void TIOmodFM::UpdatePortOutIndicators(bool AllOff) {
    const std::int32_t portOut = control_.PortOut();
    for (QLabel* image : OutImages) {
        const int k = image->property("Tag").toInt();
        const bool on = !AllOff && ((portOut >> k) & 1) != 0;
        const QLabel* source = AllOff ? AllOffImage : on ? OnImage : OffImage;
        image->setPixmap(source->pixmap());
        ShowIndicatorState(k, on);
    }
}

void TIOmodFM::ShowIndicatorState(int k, bool on) {
    const QString state = on ? QStringLiteral("on") : QStringLiteral("off");
    QLabel* mark = OutMarks[static_cast<std::size_t>(k)];
    if (mark->text() != state) mark->setText(state);
    // A screen reader names the light with its relay and its state; a named
    // relay's light tells the same by its tooltip.
    QLabel* image = OutImages[static_cast<std::size_t>(k)];
    const QString name =
        QStringLiteral("%1: %2").arg(QString::fromStdString(RelayText(k + 1, relayNames_)), state);
    if (image->accessibleName() != name) image->setAccessibleName(name);
    const bool named = !relayNames_[static_cast<std::size_t>(k)].empty();
    const QString tip = named ? name : QStringLiteral("Read digital IO 0");
    if (image->toolTip() != tip) image->setToolTip(tip);
}

void TIOmodFM::ShowRelayNames() {
    for (int k = 0; k < kRelayCount; ++k) {
        const QString text = QString::fromStdString(RelayText(k + 1, relayNames_));
        QPushButton* button = SetButtons[static_cast<std::size_t>(k)];
        button->setAccessibleName(text);
        button->setToolTip(text);
        ShowIndicatorState(k, OutMarks[static_cast<std::size_t>(k)]->text() == QLatin1String("on"));
    }
    if (ChanFm != nullptr) ChanFm->SetRelayNames(relayNames_);
}

// ------------------------------------------------ what the controller shows

void TIOmodFM::ShowOutput(std::int32_t /*portOut*/, bool allOff) {
    UpdatePortOutIndicators(allOff);
}

void TIOmodFM::ShowStatus(const ControlStatus& status) {
    SetStatusText(QString::fromStdString(status.text));
}

void TIOmodFM::ShowActive(bool active) {
    ActiveButt->setIcon(QIcon(active ? pictures::kMagentaOn : pictures::kMagentaOff));
}

void TIOmodFM::EnableModeChoice(bool enabled) {
    Mode1->menuAction()->setEnabled(enabled);
}

void TIOmodFM::EnableActivation(bool enabled) {
    ActiveButt->setEnabled(enabled);
}

void TIOmodFM::PortChanged() {
    ShowPortState();
}

void TIOmodFM::ShowMode(Mode mode) {
    const std::string_view label = ModeLabelText(mode);
    ModeLabel->setText(QString::fromLatin1(label.data(), static_cast<qsizetype>(label.size())));
    QAction* const item = mode == Mode::Manual ? Manual1 : mode == Mode::Timer ? Time1 : Both1;
    for (QAction* other : {Manual1, Time1, Both1}) other->setChecked(other == item);
}

void TIOmodFM::ShowSetButton(int k, bool on) {
    QPushButton* button = SetButtons[static_cast<std::size_t>(k)];
    button->setIcon(QIcon(on ? pictures::kGreenOn : pictures::kRedOn));
    // The composed bit, for a screen reader, which cannot see the colour.
    button->setAccessibleDescription(on ? QStringLiteral("set: on") : QStringLiteral("set: off"));
}

void TIOmodFM::PortWritten(std::uint8_t /*value*/) {
    ShowPortPanel();
}

void TIOmodFM::ReportFatal(std::string_view /*text*/, int recordNumber) {
    // Qt does not run a timer's handler again while it is running, so a box
    // opened during the tick would stop the ticks, and the clock, until OK. It
    // opens once the tick has returned; the controller has already cleared
    // Active, so the ticks meanwhile only show the clock. It names the record,
    // numbered as the editor and the schedule window number it.
    const QString message = QString::fromStdString(control_text::FatalText(recordNumber));
    QTimer::singleShot(0, this, [this, message] { prompter_.Error(this, message); });
}

// ----------------------------------------------------- the other windows

void TIOmodFM::OutEditButtClick() {
    ChanFm->EditList() = document_.Records();
    StatusBar1->Panel(kClockPanel)->clear();
    if (ChanFm->exec() != QDialog::Accepted) return;
    document_.Edited(ChanFm->EditList(), ChanFm->DataChanged());
}

void TIOmodFM::Contents1Click() {
    HelpFm->exec();
}

void TIOmodFM::Schedule1Click() {
    if (ScheduleFm == nullptr) {
        overview::ScheduleSource source{
            [this]() -> const tav::RecordList& { return document_.Records(); },
            [this] { return control_.CurrentMode(); },
            [this] { return control_.Active(); },
            [this]() -> const tav::RecordList& { return control_.WorkList(); },
            [this] { return control_.PortOut(); },
            [this]() -> const RelayNames& { return relayNames_; },
            [this]() -> const SwitchHistory* { return &switchHistory_; }};
        ScheduleFm =
            new overview::TScheduleFm(std::move(source), clock_, regional_.decimalSeparator, this);
        connect(ScheduleFm, &overview::TScheduleFm::RecordChosen, this, [this](int record) {
            ChanFm->SetRecordOffset(static_cast<std::size_t>(record) * kRecordLines);
            OutEditButtClick();
            ScheduleFm->Refresh();
        });
        CentreOnScreen(*ScheduleFm);
    }
    ScheduleFm->show();
    ScheduleFm->raise();
    ScheduleFm->activateWindow();
}

// ----------------------------------------------------------- port selection

void TIOmodFM::Set1Click() {
    SetStatusText(QStringLiteral("Modify LPT port..."));
    const int shown = PortFm->SpinLPT->Value();
    const bool accepted = PortFm->exec() == QDialog::Accepted;
    // "Ready" first, so that a port error the new choice gives stays in view.
    SetStatusText(QStringLiteral("Ready"));
    if (accepted) {
        SetUpPort();
    } else {
        PortFm->SpinLPT->SetValue(shown);
    }
}

void TIOmodFM::Names1Click() {
    NamesFm->SetNames(relayNames_);
    if (NamesFm->exec() != QDialog::Accepted) return;
    const RelayNames names = NamesFm->Names();
    if (names == relayNames_) return;
    // The names are in effect for this run even when they cannot be kept.
    relayNames_ = names;
    ShowRelayNames();
    const std::filesystem::path file = RelayNamesPath(folders_.atClose);
    if (const auto error = WriteRelayNamesFile(file, relayNames_)) {
        prompter_.Error(this, QStringLiteral("The relay names could not be written to %1.\n\n%2")
                                  .arg(QDir::toNativeSeparators(FromPath(file)),
                                       WithFullStop(QString::fromStdString(*error))));
    }
}

void TIOmodFM::StatusBar1DblClick() {
    Set1->trigger();
}

void TIOmodFM::SetUpPort() {
    // The controller enables the Activate button: whenever the port can be
    // used, and while the system is active whatever the port does.
    control_.SetUpPort(static_cast<std::uint8_t>(PortFm->SpinLPT->Value()));
    ShowPortState();
}

void TIOmodFM::ShowPortState() {
    if (PortIO1.ActiveHW()) {
        PortFm->ShowPort();
        StatusBar1->Panel(kPortPanel)->setText(QStringLiteral("LPT %1").arg(PortIO1.LPTNumber()));
    } else {
        StatusBar1->Panel(kPortPanel)->clear();
    }
    ShowPortPanel();
}

void TIOmodFM::ShowPortPanel() {
    // The reason for the selected LPT: why it cannot be used, why the last
    // write to it failed, or a note on the table of ports. A port that cannot
    // be used and a failing write show in red; writing goes on regardless.
    QLabel* panel = StatusBar1->Panel(kPortPanel);
    const auto unavailable = PortIO1.SelectedUnavailable();
    const auto writeFault = PortIO1.WriteFault();
    const auto tableFault = PortIO1.TableFault();
    QString reason;
    if (unavailable) {
        reason = QString::fromStdString(unavailable->text);
    } else if (writeFault) {
        reason = QString::fromStdString(writeFault->text);
    } else if (tableFault) {
        reason = QString::fromStdString(tableFault->text);
    }
    if (panel->toolTip() != reason) panel->setToolTip(reason);
    const bool red = PortIO1.ActiveHW() && (unavailable || writeFault);
    const QString style = red ? QStringLiteral("color: red;") : QString();
    if (panel->styleSheet() != style) panel->setStyleSheet(style);
}

void TIOmodFM::SetStatusText(const QString& text) {
    QLabel* panel = StatusBar1->Panel(kMessagePanel);
    panel->setText(text);
    panel->setToolTip(QString());
}

// --------------------------------------------------- project files

void TIOmodFM::ShowCaption() {
    setWindowTitle(QString::fromStdString(document_.Caption()));
}

bool TIOmodFM::Save1Click() {
    FileDialogSpec spec = SaveSpec();
    spec.folder = ProjectDialogFolder(FromPath(document_.FileName()));
    const QString name = prompter_.SaveFileName(
        this, spec, OfferedFileName(saveDialogName_, spec.folder, QStringLiteral("*.kmf")));
    if (name.isEmpty()) return false;
    saveDialogName_ = name;
    if (const auto error = document_.SaveAs(ToPath(name))) {
        prompter_.ReportFailure(this, QString::fromStdString(*error));
        return false;
    }
    ShowCaption();
    return true;
}

void TIOmodFM::Load1Click() {
    // Unsaved records are not thrown away by a save that did not happen.
    if (!MayDiscardRecords(kLoadQuestion)) return;
    FileDialogSpec spec = LoadSpec();
    spec.folder = ProjectDialogFolder(FromPath(document_.FileName()));
    const QString name = prompter_.OpenFileName(
        this, spec, OfferedFileName(openDialogName_, spec.folder, QStringLiteral("*.kmf")));
    if (name.isEmpty()) return;
    openDialogName_ = name;
    OpenTheProjectFile(name);
}

void TIOmodFM::OpenHandedProject(const QString& FileName) {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    if (!MayDiscardRecords(kLoadQuestion)) return;
    // As Load does with the name its dialog gave: the next dialog offers it.
    openDialogName_ = FileName;
    OpenTheProjectFile(FileName);
}

void TIOmodFM::OpenTheProjectFile(const QString& FileName) {
    convertedFrom_.reset();
    const OpenResult opened = document_.Open(ToPath(FileName), regional_.decimalSeparator);
    if (opened.refused) {
        // Read as the runner and the plan tool read it, the file has no one
        // decimal separator: it is not taken, and the records stay.
        const ProjectProblem& problem = *opened.refused;
        const QChar first = QLatin1Char(opened.fileSeparator);
        const QChar other = QLatin1Char(opened.fileSeparator == '.' ? ',' : '.');
        prompter_.Error(this, QStringLiteral("%1 was not loaded.\n\nLine %2 (record %3) has the "
                                             "decimal separator '%4' where the lines before it "
                                             "have '%5'; a project uses one separator throughout.")
                                  .arg(QDir::toNativeSeparators(FileName))
                                  .arg(problem.line)
                                  .arg(problem.record)
                                  .arg(other)
                                  .arg(first));
        return;
    }
    // A file that cannot be read leaves the caption as it was.
    if (!opened) return;
    ShowCaption();
    convertedFrom_ = opened.convertedFrom;
    ShowLoadNote();
}

void TIOmodFM::ShowLoadNote() {
    if (!convertedFrom_) return;
    const QChar from = QLatin1Char(*convertedFrom_);
    const QChar to = QLatin1Char(regional_.decimalSeparator);
    SetStatusText(QStringLiteral("Decimal '%1' read as '%2'").arg(from).arg(to));
    StatusBar1->Panel(kMessagePanel)
        ->setToolTip(QStringLiteral("The project's numbers were written with '%1' as decimal "
                                    "separator. They were read with it and are held with '%2', "
                                    "this system's separator, which Save writes.")
                         .arg(from)
                         .arg(to));
}

void TIOmodFM::ResetAll() {
    document_.ForgetFileName();
}

}  // namespace tav
