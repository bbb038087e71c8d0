#include "editor/ChanFm.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QValidator>
#include <QWidgetAction>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "overview/status/Status.h"
#include "schedule/Duration.h"

namespace tav {

namespace {

using std::chrono::milliseconds;
constexpr milliseconds kClockInterval{1000};

// The Tag of a field, kept as a dynamic property of the control.
constexpr const char* kTagProperty = "Tag";
// A field's maximum length limits what the user puts in, typed or pasted, but
// not the text the window shows (a loaded relay line "10" shows as it is), so
// QLineEdit's own limit, which cuts both, is not used.
constexpr const char* kMaxLengthProperty = "MaxLength";

constexpr int kEditsPanelHeight = 173;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kEditHeight = 21;
constexpr int kLabelHeight = 13;
constexpr int kCheckBoxHeight = 17;
constexpr int kWeekdayBoxWidth = 30;
constexpr int kDuplicateBoxWidth = 155;
constexpr int kPictureSize = 16;
// The face the window's pixel layout is made for: 8 point at 96 dots per inch.
constexpr int kFontPixelSize = 11;

// Where the date panel stands in date mode and in weekday mode; the weekday
// position lies beyond the edit panel's width, out of sight.
constexpr int kDatePanelLeft = 25;
constexpr int kDatePanelHiddenLeft = 600;
constexpr int kDatePanelTop = 25;
constexpr int kDatePanelWidth = 129;
constexpr int kDatePanelHeight = 103;

constexpr int kDateFieldWidth = 32;
constexpr int kYearFieldWidth = 40;
constexpr int kTimeFieldWidth = 32;
constexpr int kToggleFieldWidth = 97;
constexpr int kChannelFieldWidth = 25;

constexpr int kDayMaxLength = 2;
constexpr int kYearMaxLength = 4;
constexpr int kChannelMaxLength = 1;
constexpr int kNoMaxLength = 32767;

constexpr std::size_t kLinesPerRecord = kRecordLines;

// The For... button, in the room between Enter and the edit panel's Cancel,
// and the relay's name under the fields.
constexpr int kForLeft = 280;
constexpr int kForWidth = 46;
constexpr int kRelayNameLeft = 27;
constexpr int kRelayNameTop = 122;
constexpr int kRelayNameWidth = 345;
// The For... menu's durations, in minutes, with the key that picks each.
struct ForChoice {
    const char* text;
    int minutes;
};
constexpr std::array<ForChoice, 4> kForChoices = {
    {{"&5 minutes", 5}, {"1&5 minutes", 15}, {"&30 minutes", 30}, {"&60 minutes", 60}}};

// Where the lines of an incomplete record are shown: over the date and time
// fields, above the edit panel's buttons.
constexpr int kIncompleteLeft = 25;
constexpr int kIncompleteTop = 24;
constexpr int kIncompleteWidth = 350;
constexpr int kIncompleteHeight = 108;

// Holds a field to its maximum length for every change the user makes to it:
// typed, pasted, dropped or undone. As when typing one character after the
// other, the inserted text takes the selection's place and is cut to the room
// that is left; an insert of which nothing fits changes nothing. The texts the
// window shows itself (ShowText) pass as they are.
class LengthLimit final : public QValidator {
public:
    LengthLimit(int maxLength, QObject* parent) : QValidator(parent), maxLength_(maxLength) {}

    // Lets `text` into `edit` unchanged.
    static void ShowText(QLineEdit* edit, const QString& text) {
        const auto* limit = dynamic_cast<const LengthLimit*>(edit->validator());
        if (limit != nullptr) limit->showing_ = true;
        edit->setText(text);
        if (limit != nullptr) limit->showing_ = false;
    }

    State validate(QString& input, int& pos) const override {
        if (!showing_) input = Limited(input, pos);
        last_ = input;
        return Acceptable;
    }

private:
    QString Limited(const QString& after, int& pos) const {
        if (after.size() <= maxLength_) return after;
        // What the change put in: the text between what it kept at either end.
        const qsizetype common = std::min(last_.size(), after.size());
        qsizetype prefix = 0;
        while (prefix < common && last_[prefix] == after[prefix]) ++prefix;
        qsizetype suffix = 0;
        while (suffix < common - prefix &&
               last_[last_.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
            ++suffix;
        }
        const qsizetype inserted = after.size() - prefix - suffix;
        if (inserted == 0) return after;  // only taken away
        const qsizetype room = std::max<qsizetype>(0, maxLength_ - prefix - suffix);
        if (room == 0) {
            pos = static_cast<int>(std::min(prefix, last_.size()));
            return last_;
        }
        const qsizetype kept = std::min(room, inserted);
        pos = static_cast<int>(prefix + kept);
        return after.left(prefix + kept) + after.right(suffix);
    }

    int maxLength_;
    mutable QString last_;
    mutable bool showing_ = false;
};

int TagOfControl(const QObject* control) {
    const QVariant tag = control->property(kTagProperty);
    return tag.isValid() ? tag.toInt() : -1;
}

// Record lines are 8-bit text; Latin-1 keeps every byte as it is.
QString ToText(const std::string& line) {
    return QString::fromLatin1(line.data(), line.size());
}
std::string ToLine(const QString& text) {
    return text.toLatin1().toStdString();
}

QLabel* AddLabel(QWidget* parent, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    label->resize(label->sizeHint().width(), kLabelHeight);
    return label;
}

QPushButton* AddButton(QWidget* parent, const QString& text, const char* name, int left, int top) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, top, kButtonWidth, kButtonHeight);
    return button;
}

}  // namespace

TChanFm::TChanFm(Prompter& prompter, Clock& clock, const Regional& regional, QWidget* parent)
    : QDialog(parent), prompter_(prompter), clock_(clock), regional_(regional) {
    BuildWindow();
    // FormCreate: RecordOffset, LastEditTag and EditingExisting start at 0 and
    // EditList empty, as the members are initialised.
}

TChanFm::~TChanFm() = default;

RecordList& TChanFm::EditList() {
    return EditList_;
}

bool TChanFm::DataChanged() const {
    return DataChanged_;
}

bool TChanFm::InEditMode() const {
    return EditsPanel->isEnabledTo(this);
}

// ---------------------------------------------------------------- building

void TChanFm::BuildWindow() {
    setObjectName(QStringLiteral("ChanFm"));
    setWindowTitle(QStringLiteral("TAV4100 Relay Timer Details"));
    // A fixed-size dialog: no resizing, no minimise or maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The pixel layout needs a face no wider than the classic dialog face;
    // the first one installed is taken.
    QFont face = font();
    face.setFamilies({QStringLiteral("MS Shell Dlg 2"), QStringLiteral("Tahoma"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans Condensed"), face.family()});
    face.setPixelSize(kFontPixelSize);
    setFont(face);
    setFixedSize(kClientWidth, kBrowseClientHeight);

    BuildEditPanel();
    BuildLowerHalf();
    SetTabOrder();

    // The lines of an incomplete record, over the date and time fields.
    LinesMemo = new QPlainTextEdit(this);
    LinesMemo->setObjectName(QStringLiteral("LinesMemo"));
    LinesMemo->setReadOnly(true);
    LinesMemo->setFocusPolicy(Qt::NoFocus);
    LinesMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    LinesMemo->setGeometry(kIncompleteLeft, kIncompleteTop, kIncompleteWidth, kIncompleteHeight);
    LinesMemo->hide();

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kClockInterval);
    connect(Timer1, &QTimer::timeout, this, &TChanFm::Timer1Timer);

    EnableEditButtons(false);
}

QLineEdit* TChanFm::AddEdit(QWidget* parent, EntryField field, const char* name, int left, int top,
                            int width, int maxLength) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(left, top, width, kEditHeight);
    edit->setProperty(kMaxLengthProperty, maxLength);
    if (maxLength != kNoMaxLength) edit->setValidator(new LengthLimit(maxLength, edit));
    edit->setProperty(kTagProperty, TagOf(field));
    const std::string_view fieldName = FieldName(field);
    edit->setAccessibleName(
        QString::fromLatin1(fieldName.data(), static_cast<qsizetype>(fieldName.size())));
    edit->installEventFilter(this);
    edits_[field] = edit;
    return edit;
}

void TChanFm::BuildEditPanel() {
    EditsPanel = new QFrame(this);
    EditsPanel->setObjectName(QStringLiteral("EditsPanel"));
    EditsPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);  // a lowered bevel
    EditsPanel->setGeometry(0, 0, kClientWidth, kEditsPanelHeight);
    // In browse mode the disabled panel takes no input but shows the record in
    // the colours of an enabled one; only its four buttons look disabled.
    QPalette readable = EditsPanel->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        readable.setColor(QPalette::Disabled, r, readable.color(QPalette::Active, r));
    }
    EditsPanel->setPalette(readable);

    QLabel* relayLabel = AddLabel(EditsPanel, QStringLiteral("Relay"), 38, 7);
    AddEdit(EditsPanel, kChannel, "ChannelEdit", 77, 4, kChannelFieldWidth, kChannelMaxLength);
    relayLabel->setBuddy(edits_[kChannel]);
    edits_[kChannel]->setText(QStringLiteral("1"));
    AddLabel(EditsPanel, QStringLiteral("Record Number"), 120, 7);
    RecNumLabel = AddLabel(EditsPanel, QStringLiteral("0"), 204, 7);
    RecNumLabel->setObjectName(QStringLiteral("RecNumLabel"));
    RecNumLabel->setMinimumWidth(60);
    TimeLabel = AddLabel(EditsPanel, QString(), 277, 7);
    TimeLabel->setObjectName(QStringLiteral("TimeLabel"));
    TimeLabel->setMinimumWidth(90);

    AddLabel(EditsPanel, QStringLiteral("ON"), 4, 48);
    AddLabel(EditsPanel, QStringLiteral("OFF"), 4, 103);

    YMDpanel = new QFrame(EditsPanel);
    YMDpanel->setObjectName(QStringLiteral("YMDpanel"));
    YMDpanel->setFrameStyle(QFrame::NoFrame);
    YMDpanel->setGeometry(kDatePanelLeft, kDatePanelTop, kDatePanelWidth, kDatePanelHeight);
    constexpr std::array<int, 3> kDateLefts = {6, 46, 85};
    constexpr int kOnDateTop = 19;
    constexpr int kOffDateTop = 75;
    constexpr int kTitleAbove = 16;  // column titles stand this far above their fields
    // Each column title is its field's label: the ON row's titles label the
    // ON fields, the OFF row's the OFF fields.
    std::vector<std::pair<QLabel*, EntryField>> titles;
    for (const int top : {kOnDateTop, kOffDateTop}) {
        const bool off = top == kOffDateTop;
        titles.emplace_back(
            AddLabel(YMDpanel, QStringLiteral("Day"), kDateLefts[0], top - kTitleAbove),
            off ? kOffDay : kOnDay);
        titles.emplace_back(
            AddLabel(YMDpanel, QStringLiteral("Month"), kDateLefts[1], top - kTitleAbove),
            off ? kOffMonth : kOnMonth);
        titles.emplace_back(
            AddLabel(YMDpanel, QStringLiteral("Year"), kDateLefts[2], top - kTitleAbove),
            off ? kOffYear : kOnYear);
    }
    AddEdit(YMDpanel, kOnDay, "OnDayEdit", kDateLefts[0], kOnDateTop, kDateFieldWidth,
            kDayMaxLength);
    AddEdit(YMDpanel, kOnMonth, "OnMonthEdit", kDateLefts[1], kOnDateTop, kDateFieldWidth,
            kDayMaxLength);
    AddEdit(YMDpanel, kOnYear, "OnYearEdit", kDateLefts[2], kOnDateTop, kYearFieldWidth,
            kYearMaxLength);
    AddEdit(YMDpanel, kOffDay, "OffDayEdit", kDateLefts[0], kOffDateTop, kDateFieldWidth,
            kDayMaxLength);
    AddEdit(YMDpanel, kOffMonth, "OffMonthEdit", kDateLefts[1], kOffDateTop, kDateFieldWidth,
            kDayMaxLength);
    AddEdit(YMDpanel, kOffYear, "OffYearEdit", kDateLefts[2], kOffDateTop, kYearFieldWidth,
            kYearMaxLength);

    constexpr std::array<int, 3> kTimeLefts = {156, 196, 236};
    constexpr int kOnTimeTop = 44;
    constexpr int kOffTimeTop = 100;
    for (const int top : {kOnTimeTop, kOffTimeTop}) {
        const bool off = top == kOffTimeTop;
        titles.emplace_back(
            AddLabel(EditsPanel, QStringLiteral("Hour"), kTimeLefts[0], top - kTitleAbove),
            off ? kOffHour : kOnHour);
        titles.emplace_back(
            AddLabel(EditsPanel, QStringLiteral("Min"), kTimeLefts[1], top - kTitleAbove),
            off ? kOffMinute : kOnMinute);
        titles.emplace_back(
            AddLabel(EditsPanel, QStringLiteral("Sec"), kTimeLefts[2], top - kTitleAbove),
            off ? kOffSecond : kOnSecond);
        titles.emplace_back(AddLabel(EditsPanel, QStringLiteral("Toggle"), 299, top - kTitleAbove),
                            off ? kTogOff : kTogOn);
    }
    AddEdit(EditsPanel, kOnHour, "OnHourEdit", kTimeLefts[0], kOnTimeTop, kTimeFieldWidth,
            kDayMaxLength);
    AddEdit(EditsPanel, kOnMinute, "OnMinuteEdit", kTimeLefts[1], kOnTimeTop, kTimeFieldWidth,
            kDayMaxLength);
    AddEdit(EditsPanel, kOnSecond, "OnSecondEdit", kTimeLefts[2], kOnTimeTop, kTimeFieldWidth,
            kDayMaxLength);
    AddEdit(EditsPanel, kOffHour, "OffHourEdit", kTimeLefts[0], kOffTimeTop, kTimeFieldWidth,
            kDayMaxLength);
    AddEdit(EditsPanel, kOffMinute, "OffMinuteEdit", kTimeLefts[1], kOffTimeTop, kTimeFieldWidth,
            kDayMaxLength);
    AddEdit(EditsPanel, kOffSecond, "OffSecondedit", kTimeLefts[2], kOffTimeTop, kTimeFieldWidth,
            kDayMaxLength);
    AddEdit(EditsPanel, kTogOn, "TogOnEdit", 275, kOnTimeTop, kToggleFieldWidth, kNoMaxLength);
    AddEdit(EditsPanel, kTogOff, "TogOffEdit", 275, kOffTimeTop, kToggleFieldWidth, kNoMaxLength);
    for (const auto& [label, field] : titles) label->setBuddy(edits_[field]);

    constexpr std::array<const char*, kWeekdayCount> kDayNames = {
        "SunCB", "MonCB", "TueCB", "WedCB", "ThuCB", "FriCB", "SatCB"};
    constexpr std::array<const char*, kWeekdayCount> kDayCaptions = {"S", "M", "T", "W",
                                                                     "T", "F", "S"};
    constexpr std::array<int, kWeekdayCount> kDayTops = {10, 27, 44, 61, 78, 95, 111};
    constexpr int kWeekdayLeft = 383;
    for (std::size_t i = 0; i < kWeekdayCount; ++i) {
        auto* box = new QCheckBox(QLatin1String(kDayCaptions[i]), EditsPanel);
        box->setObjectName(QLatin1String(kDayNames[i]));
        box->setGeometry(kWeekdayLeft, kDayTops[i], kWeekdayBoxWidth, kCheckBoxHeight);
        box->setProperty(kTagProperty, 0);
        // The caption is one letter; the name says which day it is.
        const QString day = QString::fromLatin1(WeekdayName(i).data(),
                                                static_cast<qsizetype>(WeekdayName(i).size()));
        box->setAccessibleName(day);
        box->setToolTip(day);
        // Raised for every change of state, by the user or by the window.
        connect(box, &QCheckBox::toggled, this, &TChanFm::SunCBClick);
        weekdays_[i] = box;
    }

    constexpr int kEditButtonsTop = 136;
    NowButt = AddButton(EditsPanel, QStringLiteral("Now"), "NowButt", 27, kEditButtonsTop);
    ClearButt = AddButton(EditsPanel, QStringLiteral("Clear"), "ClearButt", 114, kEditButtonsTop);
    EnterButt = AddButton(EditsPanel, QStringLiteral("Enter"), "EnterButt", 202, kEditButtonsTop);
    EditCancelButt =
        AddButton(EditsPanel, QStringLiteral("Cancel"), "EditCancelButt", 329, kEditButtonsTop);
    for (QPushButton* b : {NowButt, ClearButt, EnterButt, EditCancelButt}) {
        const QPalette standard = QApplication::palette(b);
        QPalette own;
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto r = static_cast<QPalette::ColorRole>(role);
                own.setColor(group, r, standard.color(group, r));
            }
        }
        b->setPalette(own);
    }
    EnterButt->setIcon(QIcon(QStringLiteral(":/images/ok.png")));
    EditCancelButt->setIcon(QIcon(QStringLiteral(":/images/cancel.png")));
    BuildForMenu();
    RelayNameLabel = new QLabel(EditsPanel);
    RelayNameLabel->setObjectName(QStringLiteral("RelayNameLabel"));
    RelayNameLabel->setGeometry(kRelayNameLeft, kRelayNameTop, kRelayNameWidth, kLabelHeight);
    connect(edits_[kChannel], &QLineEdit::textChanged, this, &TChanFm::ShowRelayName);
    connect(NowButt, &QPushButton::clicked, this, &TChanFm::NowButtClick);
    connect(ClearButt, &QPushButton::clicked, this, &TChanFm::ClearButtClick);
    connect(EnterButt, &QPushButton::clicked, this, &TChanFm::EnterButtClick);
    connect(EditCancelButt, &QPushButton::clicked, this, &TChanFm::EditCancelButtClick);
}

void TChanFm::BuildLowerHalf() {
    constexpr int kUpperRowTop = 180;
    constexpr int kLowerRowTop = 226;
    NewButt = AddButton(this, QStringLiteral("New"), "NewButt", 28, kUpperRowTop);
    EditButt = AddButton(this, QStringLiteral("Edit"), "EditButt", 114, kUpperRowTop);
    DeleteButt = AddButton(this, QStringLiteral("Delete"), "DeleteButt", 201, kUpperRowTop);
    OKButt = AddButton(this, QStringLiteral("OK"), "OKButt", 329, kUpperRowTop);
    OKButt->setIcon(QIcon(QStringLiteral(":/images/ok.png")));
    // Enter presses OK whenever the focus is not on a button.
    OKButt->setDefault(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(38, 206, kPictureSize, kPictureSize);
    Image1->setPixmap(QPixmap(QStringLiteral(":/images/duplicate.png")));
    DuplicateCB = new QCheckBox(QStringLiteral("Duplicate data to new field"), this);
    DuplicateCB->setObjectName(QStringLiteral("DuplicateCB"));
    DuplicateCB->setGeometry(53, 207, kDuplicateBoxWidth, kCheckBoxHeight);
    DuplicateCB->setProperty(kTagProperty, kToggleTag);

    PrevButt = AddButton(this, QStringLiteral("Previous"), "PrevButt", 28, kLowerRowTop);
    NextButt = AddButton(this, QStringLiteral("Next"), "NextButt", 114, kLowerRowTop);
    ClearAllButt = AddButton(this, QStringLiteral("Delete All"), "ClearAllButt", 200, kLowerRowTop);
    CancelButt = AddButton(this, QStringLiteral("Cancel"), "CancelButt", 328, kLowerRowTop);
    CancelButt->setIcon(QIcon(QStringLiteral(":/images/cancel.png")));

    connect(NewButt, &QPushButton::clicked, this, &TChanFm::NewButtClick);
    connect(EditButt, &QPushButton::clicked, this, &TChanFm::EditButtClick);
    connect(DeleteButt, &QPushButton::clicked, this, &TChanFm::DeleteButtClick);
    connect(OKButt, &QPushButton::clicked, this, &QDialog::accept);
    connect(PrevButt, &QPushButton::clicked, this, &TChanFm::PrevButtClick);
    connect(NextButt, &QPushButton::clicked, this, &TChanFm::NextButtClick);
    connect(ClearAllButt, &QPushButton::clicked, this, &TChanFm::ClearAllButtClick);
    connect(CancelButt, &QPushButton::clicked, this, &TChanFm::CancelButtClick);
}

void TChanFm::SetTabOrder() {
    // Reading order, top to bottom: the relay, the ON row from day to second,
    // the OFF row, the toggle durations, the weekdays, the edit panel's
    // buttons; then the lower half row by row. The edit panel takes no input
    // in browse mode and the lower half is hidden in edit mode, so Tab stays
    // among the controls in view.
    std::vector<QWidget*> order;
    for (const EntryField f :
         {kChannel, kOnDay, kOnMonth, kOnYear, kOnHour, kOnMinute, kOnSecond, kOffDay, kOffMonth,
          kOffYear, kOffHour, kOffMinute, kOffSecond, kTogOn, kTogOff}) {
        order.push_back(edits_[f]);
    }
    for (QCheckBox* box : weekdays_) order.push_back(box);
    for (QWidget* w : {static_cast<QWidget*>(NowButt), static_cast<QWidget*>(ClearButt),
                       static_cast<QWidget*>(EnterButt), static_cast<QWidget*>(ForButt),
                       static_cast<QWidget*>(EditCancelButt)}) {
        order.push_back(w);
    }
    for (QWidget* w : BrowseControls()) order.push_back(w);
    for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

std::vector<QWidget*> TChanFm::BrowseControls() const {
    return {NewButt,  EditButt, DeleteButt,   OKButt,    DuplicateCB,
            PrevButt, NextButt, ClearAllButt, CancelButt};
}

// ---------------------------------------------------------------- window events

void TChanFm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    if (const QScreen* where = screen()) {
        move(where->availableGeometry().center() - frameGeometry().center() + pos());
    }
    FormActivate();
}

void TChanFm::FormActivate() {
    DataChanged_ = false;
    openedWith_ = EditList_;
    LastEditTag_ = 0;
    // The main window's list may have become shorter since the last showing:
    // show its last record then, rather than a record that is not there.
    RecordOffset_ = OffsetToShow(RecordOffset_, EditList_.size());
    SetScreenData();
    ShowRecordNumber(RecordOffset_ / kLinesPerRecord);
    EnableEditButtons(false);
    EditingExisting_ = false;
    Timer1Timer();
    Timer1->start();
}

void TChanFm::closeEvent(QCloseEvent* event) {
    // The title bar's close button counts as Cancel.
    QDialog::closeEvent(event);
}

void TChanFm::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers held = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        CancelButt->click();  // acts in edit mode too, where the button is out of view
        return;
    }
    // The Enter key reaches the window when the focus is not on a button. In
    // edit mode it stores the record as the Enter button does, with its checks
    // and messages, rather than close the window and drop the entry; in browse
    // mode it presses OK, the default button.
    const bool enterKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enterKey && held == Qt::NoModifier && InEditMode()) {
        EnterButt->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TChanFm::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TChanFm::FormClose() {
    Timer1->stop();
    EnableEditButtons(false);  // an entry in progress is discarded
}

bool TChanFm::eventFilter(QObject* watched, QEvent* event) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit == nullptr) return QDialog::eventFilter(watched, event);
    const int tag = TagOfControl(edit);
    if (event->type() == QEvent::FocusIn && tag >= 0 && tag < kToggleTag) {
        OnDayEditEnter(edit);
    } else if (event->type() == QEvent::KeyPress) {
        // Only typed characters are filtered; editing keys and shortcuts (no
        // text, a control character, or Ctrl held without Alt, which with Alt
        // is AltGr) pass as backspace does. Text a shortcut pastes is held to
        // the field's length by its LengthLimit.
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        const QString text = keyEvent->text();
        const Qt::KeyboardModifiers held = keyEvent->modifiers();
        const bool shortcut = (held & Qt::ControlModifier) != 0 && (held & Qt::AltModifier) == 0;
        const bool typed = !shortcut && !text.isEmpty() && text.at(0).unicode() >= 0x20 &&
                           text.at(0).unicode() != 0x7f;
        if (typed) {
            const char16_t code = text.at(0).unicode();
            // A character outside ASCII passes no filter.
            const char key = text.size() == 1 && code < 0x80 ? static_cast<char>(code) : '\0';
            bool passes = false;
            if (tag == kChannelTag) {
                passes = ChannelEditKeyPress(key);
            } else if (tag == kToggleTag) {
                passes = TogOffEditKeyPress(edit, key);
            } else {
                passes = OnDayEditKeyPress(key);
            }
            const int maxLength = edit->property(kMaxLengthProperty).toInt();
            if (passes && maxLength != kNoMaxLength &&
                edit->text().size() - edit->selectedText().size() >= maxLength) {
                passes = false;  // the field is full
            }
            if (!passes) return true;  // the key is dropped
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- modes and buttons

void TChanFm::EnableEditButtons(bool on) {
    if (on) LinesMemo->hide();  // the fields take the entry
    EditsPanel->setEnabled(on);
    for (QPushButton* b : {NowButt, ClearButt, EnterButt, ForButt, EditCancelButt}) {
        b->setEnabled(on);
    }
    // The lower half is cut off in edit mode: hidden, its controls leave the
    // Tab chain. OK and Cancel still answer the Enter and Esc keys.
    for (QWidget* w : BrowseControls()) w->setVisible(!on);
    Image1->setVisible(!on);
    setFixedSize(kClientWidth, on ? kEditClientHeight : kBrowseClientHeight);
    if (on) edits_[kChannel]->setFocus();
}

void TChanFm::ShowRecordNumber(std::size_t number) {
    RecNumLabel->setText(QString::number(number));
}

void TChanFm::Timer1Timer() {
    TimeLabel->setText(regional_.TimeText(clock_.Now()));
}

void TChanFm::PrevButtClick() {
    if (InEditMode()) return;
    // From the first record to the last, which starts on a multiple of nine
    // also when the list ends in an incomplete record.
    RecordOffset_ = PreviousRecordOffset(RecordOffset_, EditList_.size());
    SetScreenData();
    ShowRecordNumber(RecordOffset_ / kLinesPerRecord);
}

void TChanFm::NextButtClick() {
    if (InEditMode()) return;
    RecordOffset_ = NextRecordOffset(RecordOffset_, EditList_.size());
    SetScreenData();
    ShowRecordNumber(RecordOffset_ / kLinesPerRecord);
}

void TChanFm::NewButtClick() {
    if (InEditMode()) return;
    // With the duplicate box checked the new record starts as a copy of the
    // shown one; the relay field keeps its text either way.
    if (!DuplicateCB->isChecked()) {
        ClearTimerEdits();
        ClearToggleEdits();
        ClearCheckBoxes();
    }
    LastEditTag_ = 0;
    EditingExisting_ = false;
    ShowRecordNumber(EditList_.size() / kLinesPerRecord);
    EnableEditButtons(true);
}

void TChanFm::EditButtClick() {
    if (EditList_.empty() || InEditMode()) return;
    EnableEditButtons(true);
    EditingExisting_ = true;
}

void TChanFm::EnterButtClick() {
    switch (CheckTimeValue()) {
        case kCheckFailed:
            // The cursor goes to the field the message names.
            edits_[failedField_]->setFocus();
            edits_[failedField_]->selectAll();
            break;
        case kNothingEntered:
            EditCancelButtClick();
            break;
        default:
            EnableEditButtons(false);
            EnterTimedata();
            TellWhenItNeverSwitches();
            break;
    }
}

void TChanFm::EditCancelButtClick() {
    EnableEditButtons(false);
    SetScreenData();
    ShowRecordNumber(RecordOffset_ / kLinesPerRecord);
}

void TChanFm::ClearButtClick() {
    ResetScreen();
    edits_[kChannel]->setFocus();
}

void TChanFm::DeleteButtClick() {
    if (EditList_.empty() || InEditMode()) return;
    const QString text = QStringLiteral("This action will clear data record [%1].\n\nContinue?")
                             .arg(RecordOffset_ / kLinesPerRecord);
    if (prompter_.Confirm(this, text, false) == Answer::No) return;
    // Only the record's own lines go, fewer than nine for an incomplete last one.
    const auto first = EditList_.begin() + static_cast<std::ptrdiff_t>(RecordOffset_);
    const auto count = RecordLineCount(RecordOffset_, EditList_.size());
    EditList_.erase(first, first + static_cast<std::ptrdiff_t>(count));
    RecordOffset_ = RecordOffset_ >= kLinesPerRecord ? RecordOffset_ - kLinesPerRecord : 0;
    SetScreenData();
    ShowRecordNumber(RecordOffset_ / kLinesPerRecord);
    DataChanged_ = true;
}

void TChanFm::ClearAllButtClick() {
    if (EditList_.empty() || InEditMode()) return;
    const QString text =
        QStringLiteral("This action will clear all Relay Timer data.\n\nContinue?");
    if (prompter_.Confirm(this, text, false) == Answer::No) return;
    EditList_.clear();
    RecordOffset_ = 0;
    ResetScreen();
    ShowRecordNumber(0);
    DataChanged_ = true;
}

void TChanFm::CancelButtClick() {
    reject();
}

void TChanFm::reject() {
    // Cancel, the Esc key and the title bar's close button all end here. The
    // records changed since the window opened go only when the user says so.
    if (EditList_ != openedWith_ &&
        prompter_.Confirm(this, QStringLiteral("Discard the changes to the records?"), false) ==
            Answer::No) {
        return;
    }
    DataChanged_ = false;
    QDialog::reject();
}

void TChanFm::NowButtClick() {
    const auto digits = NowDigits(clock_.Now());
    if (!digits) return;
    EntryFields fields = ReadFields();
    const bool offGroup = IsOffTag(LastEditTag_);
    FillGroup(fields, offGroup, *digits);
    // The date fields are written in weekday mode too, hidden as they are.
    const std::size_t first = offGroup ? kOffDay : kOnDay;
    for (std::size_t i = first; i < first + kGroupFieldCount; ++i) {
        edits_[i]->setText(ToText(fields.texts[i]));
    }
}

// ---------------------------------------------------------------- on for a while

void TChanFm::BuildForMenu() {
    ForButt = new QPushButton(QStringLiteral("&For\u2026"), EditsPanel);
    ForButt->setObjectName(QStringLiteral("ForButt"));
    ForButt->setGeometry(kForLeft, 136, kForWidth, kButtonHeight);
    ForButt->setAccessibleName(QStringLiteral("On for"));
    ForButt->setToolTip(QStringLiteral("On from now for a while"));
    ForMenu = new QMenu(ForButt);
    ForMenu->setObjectName(QStringLiteral("ForMenu"));
    for (const ForChoice& choice : kForChoices) {
        QAction* item = ForMenu->addAction(QString::fromLatin1(choice.text));
        const std::chrono::seconds duration = std::chrono::minutes{choice.minutes};
        connect(item, &QAction::triggered, this, [this, duration] { ForChosen(duration); });
    }
    ForMenu->addSeparator();
    ForEdit = new QLineEdit(ForMenu);
    ForEdit->setObjectName(QStringLiteral("ForEdit"));
    ForEdit->setPlaceholderText(QStringLiteral("45s, 30m, 2h"));
    ForEdit->setAccessibleName(QStringLiteral("On for a typed duration"));
    ForEdit->setToolTip(QStringLiteral("A duration such as 45s, 30m, 2h or 1h30m, then Enter"));
    auto* typed = new QWidgetAction(ForMenu);
    typed->setDefaultWidget(ForEdit);
    ForMenu->addAction(typed);
    connect(ForEdit, &QLineEdit::returnPressed, this, &TChanFm::ForTyped);
    ForButt->setMenu(ForMenu);
}

void TChanFm::ForTyped() {
    const std::string text = ForEdit->text().toStdString();
    const ParsedDuration parsed = ParseDuration(text);
    if (!parsed.duration) {
        ForMenu->close();
        prompter_.Error(this,
                        QStringLiteral("Error: On for %1")
                            .arg(QString::fromStdString(DurationFaultText(*parsed.fault, text))));
        return;
    }
    ForMenu->close();
    ForChosen(*parsed.duration);
}

void TChanFm::ForChosen(std::chrono::seconds duration) {
    if (!InEditMode()) return;
    // The fields show whole seconds: both ends are cut to theirs, so the
    // stored record lasts exactly the chosen time.
    const DateTime start = clock_.Now();
    const auto end = DateTimeAfter(start, duration);
    const auto onDigits = NowDigits(start);
    const auto offDigits = end ? NowDigits(*end) : std::nullopt;
    if (!onDigits) return;  // a clock that gives no date-time; Now shows none either
    if (!offDigits) {
        prompter_.Error(this, QStringLiteral("Error: On for %1 would end after 31 December 9999")
                                  .arg(QString::fromStdString(DurationText(duration))));
        return;
    }
    EntryFields fields = ReadFields();
    FillGroup(fields, false, *onDigits);
    FillGroup(fields, true, *offDigits);
    fields[kTogOn].clear();
    fields[kTogOff].clear();
    fields.days = {};
    WriteFields(fields);
    // The next Enter stores it.
    EnterButt->setFocus();
}

void TChanFm::SetRelayNames(const RelayNames& names) {
    relayNames_ = names;
    ShowRelayName();
}

void TChanFm::ShowRelayName() {
    QLineEdit* relay = edits_[kChannel];
    const QString text = relay->text();
    const int number =
        text.size() == 1 && text[0] >= QLatin1Char('1') && text[0] <= QLatin1Char('0' + kRelayCount)
            ? text[0].digitValue()
            : 0;
    const bool named = number != 0 && !relayNames_[static_cast<std::size_t>(number - 1)].empty();
    const QString shown =
        named ? QString::fromStdString(RelayText(number, relayNames_)) : QString();
    RelayNameLabel->setText(shown);
    relay->setToolTip(shown);
    relay->setAccessibleDescription(shown);
}

// ---------------------------------------------------------------- fields

EntryFields TChanFm::ReadFields() const {
    EntryFields fields;
    for (std::size_t i = 0; i < kEntryFieldCount; ++i) fields.texts[i] = ToLine(edits_[i]->text());
    for (std::size_t i = 0; i < kWeekdayCount; ++i) fields.days[i] = weekdays_[i]->isChecked();
    fields.dateFieldsEnabled = edits_[kOnDay]->isEnabledTo(EditsPanel);
    return fields;
}

void TChanFm::WriteFields(const EntryFields& fields) {
    for (std::size_t i = 0; i < kEntryFieldCount; ++i) {
        LengthLimit::ShowText(edits_[i], ToText(fields.texts[i]));
    }
    // Each box that becomes checked raises SunCBClick, so a weekday record
    // shows in weekday mode.
    for (std::size_t i = 0; i < kWeekdayCount; ++i) weekdays_[i]->setChecked(fields.days[i]);
}

int TChanFm::CheckTimeValue() {
    const CheckResult checked = tav::CheckTimeValue(ReadFields(), regional_.decimalSeparator);
    const QString message = QString::fromStdString(checked.message);
    switch (checked.report) {
        case CheckReport::ErrorBox:
            prompter_.Error(this, message);
            break;
        case CheckReport::GeneralReport:
            prompter_.ReportFailure(this, message);
            break;
        case CheckReport::None:
            break;
    }
    if (checked.result == kEntryValid) checked_ = checked.entry;
    failedField_ = checked.field.value_or(kChannel);
    return checked.result;
}

void TChanFm::SetScreenData() {
    ClearTimerEdits();
    ClearToggleEdits();
    ClearCheckBoxes();
    LinesMemo->hide();
    if (EditList_.empty()) return;  // the relay field keeps its text
    if (IsIncompleteRecord(RecordOffset_, EditList_.size())) {
        // A list read from a file may end before its last record is complete:
        // the record is shown with its lines as they are, over the fields,
        // which hold what of it reads, for Edit to complete it.
        WriteFields(
            FieldsFromIncompleteRecord(EditList_, RecordOffset_, regional_.decimalSeparator));
        ShowIncompleteRecord();
        return;
    }
    const auto shown = FieldsFromRecord(EditList_, RecordOffset_, regional_.decimalSeparator);
    if (!shown) {
        prompter_.Error(this, QStringLiteral("Error in data list"));
        EditList_.clear();
        RecordOffset_ = 0;
        ResetScreen();
        ShowRecordNumber(0);
        return;
    }
    WriteFields(*shown);
}

void TChanFm::ShowIncompleteRecord() {
    static constexpr std::array<const char*, kRecordLines> kLineNames = {
        "relay", "ON", "OFF", "toggle ON", "toggle OFF", "days", "state", "phase", "countdown"};
    const std::size_t count = RecordLineCount(RecordOffset_, EditList_.size());
    QStringList text;
    text << QStringLiteral("Record %1 is incomplete: %2 of %3 lines.")
                .arg(RecordOffset_ / kLinesPerRecord)
                .arg(count)
                .arg(kLinesPerRecord);
    for (std::size_t k = 0; k < count; ++k) {
        text << QStringLiteral("  %1: %2")
                    .arg(QLatin1String(kLineNames[k]), ToText(EditList_[RecordOffset_ + k]));
    }
    text << QStringLiteral("Edit completes it; Delete removes it.");
    LinesMemo->setPlainText(text.join(QLatin1Char('\n')));
    LinesMemo->show();
    LinesMemo->raise();
}

void TChanFm::EnterTimedata() {
    const auto lines = RecordLines(checked_, regional_.decimalSeparator);
    if (!EditingExisting_) {
        // After the last complete record: the lines of an incomplete record at
        // the end of a loaded list stay after it, as they were.
        RecordOffset_ = NewRecordOffset(EditList_.size());
        EditList_.insert(EditList_.begin() + static_cast<std::ptrdiff_t>(RecordOffset_),
                         lines.begin(), lines.end());
    } else {
        // An edited record restarts in the off state. A short record at the
        // end of a loaded list is completed to nine lines.
        const auto first = EditList_.begin() + static_cast<std::ptrdiff_t>(RecordOffset_);
        const auto count = RecordLineCount(RecordOffset_, EditList_.size());
        const auto at = EditList_.erase(first, first + static_cast<std::ptrdiff_t>(count));
        EditList_.insert(at, lines.begin(), lines.end());
    }
    EditsPanel->setEnabled(false);
    DataChanged_ = true;
}

void TChanFm::TellWhenItNeverSwitches() {
    // The record as a fresh activation would run it now, judged by the
    // schedule's own status. Its toggle pattern is left out: whether and when
    // a record switches on and off does not depend on it, and a countdown
    // stepped pass by pass is not worth the wait here.
    RecordList record(EditList_.begin() + static_cast<std::ptrdiff_t>(RecordOffset_),
                      EditList_.begin() + static_cast<std::ptrdiff_t>(RecordOffset_) +
                          static_cast<std::ptrdiff_t>(kLinesPerRecord));
    record[kToggleOnLine] = "0";
    record[kToggleOffLine] = "0";
    record[kCountdownLine] = "0";
    const overview::RecordStatus status =
        overview::ClassifyRecord(record, 0, clock_.Now(), regional_.decimalSeparator);
    // A record whose moments are past has run its course (its status is
    // "expired"); one that never runs is told why.
    if (status.kind != overview::StatusKind::NeverRuns) return;
    // Stored all the same: the user may mean to change it later.
    prompter_.Inform(this, windowTitle(),
                     QStringLiteral("Record %1 is stored, but it will never switch.\n\nStatus: %2")
                         .arg(RecordOffset_ / kLinesPerRecord)
                         .arg(QString::fromStdString(overview::StatusText(status))));
}

void TChanFm::ClearTimerEdits() {
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        const int tag = TagOfControl(edit);
        if (tag >= 0 && tag < kToggleTag) edit->clear();
    }
}

void TChanFm::ClearToggleEdits() {
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        if (TagOfControl(edit) == kToggleTag) edit->clear();
    }
}

void TChanFm::ClearCheckBoxes() {
    for (QCheckBox* box : findChildren<QCheckBox*>()) {
        if (TagOfControl(box) != kToggleTag) box->setChecked(false);
    }
}

void TChanFm::ResetScreen() {
    ClearTimerEdits();
    ClearToggleEdits();
    ClearCheckBoxes();
    edits_[kChannel]->setText(QStringLiteral("1"));
}

void TChanFm::SetEditEnables(bool enabled) {
    for (const EntryField f : {kOnDay, kOnMonth, kOnYear, kOffDay, kOffMonth, kOffYear}) {
        edits_[f]->setEnabled(enabled);
    }
}

void TChanFm::SunCBClick() {
    const bool weekdayMode = std::any_of(weekdays_.begin(), weekdays_.end(),
                                         [](QCheckBox* b) { return b->isChecked(); });
    YMDpanel->move(weekdayMode ? kDatePanelHiddenLeft : kDatePanelLeft, kDatePanelTop);
    SetEditEnables(!weekdayMode);
}

bool TChanFm::OnDayEditKeyPress(char key) const {
    return DateTimeKeyPasses(key);
}

bool TChanFm::TogOffEditKeyPress(const QLineEdit* edit, char key) const {
    return ToggleKeyPasses(ToLine(edit->text()), key);
}

bool TChanFm::ChannelEditKeyPress(char key) const {
    return ChannelKeyPasses(key);
}

void TChanFm::OnDayEditEnter(const QLineEdit* edit) {
    LastEditTag_ = TagOfControl(edit);
}

}  // namespace tav
