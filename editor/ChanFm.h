#pragma once
// TChanFm: the record editor, "TAV4100 Relay Timer Details". It works on its own
// copy of the records, EditList; the main window fills it before showing the
// editor modally and takes it back only when the editor closes with OK.
//
// Browse mode shows the record at RecordOffset read-only; edit mode takes a new
// or changed record in the edit panel and cuts the window off below it. The
// checks and conversions of the fields are in editor/entry; this window moves
// texts between its fields and that logic.

#include <QDialog>
#include <array>
#include <chrono>
#include <cstddef>
#include <vector>

#include "editor/entry/Entry.h"
#include "names/RelayNames.h"
#include "schedule/Clock.h"
#include "schedule/RecordList.h"
#include "widgets/Prompter.h"
#include "widgets/Regional.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QFrame;
class QPlainTextEdit;

namespace tav {

class TChanFm : public QDialog {
    Q_OBJECT
public:
    TChanFm(Prompter& prompter, Clock& clock, const Regional& regional, QWidget* parent = nullptr);
    ~TChanFm() override;

    // The editor's records; the main window's hand-over reads and writes it.
    RecordList& EditList();
    // 1 when EditList was changed during the current showing.
    bool DataChanged() const;

    // First line of the record on screen; kept from one showing to the next.
    std::size_t RecordOffset() const { return RecordOffset_; }
    // Chooses the record shown at the next showing (a multiple of 9).
    void SetRecordOffset(std::size_t offset) { RecordOffset_ = offset; }
    // Edit mode is exactly when the edit panel is enabled.
    bool InEditMode() const;
    // The relays' names, shown beside the relay field; records keep the number.
    void SetRelayNames(const RelayNames& names);

    // "On for a while": fills the ON group with now and the OFF group with now
    // plus `duration` (both to the whole second the fields show), as a dated
    // record for the relay in the relay field, with no weekdays and no toggle.
    // Enter stores it as any entry.
    void ForChosen(std::chrono::seconds duration);
    // The typed duration of the For... menu (45s, 30m, 2h, 1h30m); a text
    // that is none is told in an error box, and the fields stay as they were.
    void ForTyped();

    // Client sizes. The window is 283 high in browse mode and 202 in edit mode,
    // frame and title bar included; with the classic 27 pixels of frame that is
    // the full client area of 256, and 175 in edit mode, which cuts the window
    // off just below the 173-high edit panel. The client heights are set, so
    // the cut stays below the panel whatever frame the platform draws.
    static constexpr int kClientWidth = 419;
    static constexpr int kBrowseClientHeight = 256;
    static constexpr int kEditClientHeight = 175;

protected:
    void showEvent(QShowEvent* event) override;  // FormActivate
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Every way of closing ends here; FormClose.
    void done(int result) override;
    // Cancel, Esc and the close button; asks before changed records are dropped.
    void reject() override;

private:
    void BuildWindow();
    void BuildEditPanel();
    void BuildLowerHalf();
    void SetTabOrder();
    // The nine controls of the lower half that take the focus, in reading order.
    std::vector<QWidget*> BrowseControls() const;

    // Window handlers.
    void FormActivate();
    void FormClose();
    void PrevButtClick();
    void NextButtClick();
    void NewButtClick();
    void EditButtClick();
    void DeleteButtClick();
    void ClearAllButtClick();
    void NowButtClick();
    void ClearButtClick();
    void EnterButtClick();
    void EditCancelButtClick();
    void CancelButtClick();
    void Timer1Timer();
    void EnableEditButtons(bool on);
    void ShowRecordNumber(std::size_t number);
    // The lines of the incomplete record at RecordOffset, as they are.
    void ShowIncompleteRecord();

    // Field operations.
    int CheckTimeValue();
    void SetScreenData();
    void EnterTimedata();
    // After a record is stored: says so when the passes will never switch it.
    void TellWhenItNeverSwitches();
    void ClearTimerEdits();
    void ClearToggleEdits();
    void ClearCheckBoxes();
    void ResetScreen();
    void SetEditEnables(bool enabled);
    void SunCBClick();
    // The relay field's relay by its name, when it has one.
    void ShowRelayName();
    void BuildForMenu();
    // Key filters: true lets the typed character through.
    bool OnDayEditKeyPress(char key) const;
    bool TogOffEditKeyPress(const QLineEdit* edit, char key) const;
    bool ChannelEditKeyPress(char key) const;
    void OnDayEditEnter(const QLineEdit* edit);

    EntryFields ReadFields() const;
    void WriteFields(const EntryFields& fields);
    QLineEdit* AddEdit(QWidget* parent, EntryField field, const char* name, int left, int top,
                       int width, int maxLength);

    Prompter& prompter_;
    Clock& clock_;
    Regional regional_;

    int LastEditTag_ = 0;
    bool DataChanged_ = false;
    bool EditingExisting_ = false;
    std::size_t RecordOffset_ = 0;
    RecordList EditList_;
    TimeEntry checked_;                  // OnDateTime .. DaysText of the last successful check
    EntryField failedField_ = kChannel;  // the field the last failed check names
    RecordList openedWith_;              // EditList as the window opened with it
    RelayNames relayNames_;

    // Controls, owned by the window through Qt's parent chain.
    QFrame* EditsPanel = nullptr;
    QFrame* YMDpanel = nullptr;
    std::array<QLineEdit*, kEntryFieldCount> edits_{};
    std::array<QCheckBox*, kWeekdayCount> weekdays_{};
    QLabel* RecNumLabel = nullptr;
    QLabel* TimeLabel = nullptr;
    QPushButton* NowButt = nullptr;
    QPushButton* ClearButt = nullptr;
    QPushButton* EnterButt = nullptr;
    QPushButton* EditCancelButt = nullptr;
    // "For..." and its menu: 5, 15, 30, 60 minutes and a typed duration.
    QPushButton* ForButt = nullptr;
    QMenu* ForMenu = nullptr;
    QLineEdit* ForEdit = nullptr;
    // The relay field's relay by its name, under the fields.
    QLabel* RelayNameLabel = nullptr;
    QPushButton* NewButt = nullptr;
    QPushButton* EditButt = nullptr;
    QPushButton* DeleteButt = nullptr;
    QPushButton* OKButt = nullptr;
    QCheckBox* DuplicateCB = nullptr;
    QLabel* Image1 = nullptr;
    QPushButton* PrevButt = nullptr;
    QPushButton* NextButt = nullptr;
    QPushButton* ClearAllButt = nullptr;
    QPushButton* CancelButt = nullptr;
    QTimer* Timer1 = nullptr;
    QPlainTextEdit* LinesMemo = nullptr;
};

}  // namespace tav
