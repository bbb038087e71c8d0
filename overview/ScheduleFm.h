#pragma once
// TScheduleFm: the schedule window, "TAV4100 Schedule". It shows the records
// in the editor with what each is doing, a timeline of the relays over the
// next 24 hours or 7 days, and the next switching moments; while the system
// is active, the timeline and the moments are those of the running copy, and
// the table says what each record's own record in that copy is doing, and
// lists the records of the copy the editor no longer has. Return on a row
// opens its record as a double click does; the table is copied (Ctrl+C) and
// saved as CSV.
//
// It reads the main window through a source of plain accessors, and computes
// on a worker thread: a call that asks for a new view returns at once, and a
// result that a newer request has overtaken is dropped.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "overview/Schedule.h"
#include "schedule/Clock.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableView;
class QTimer;

namespace tav::overview {

class ScheduleModel;

// What the window reads of the main window, on the GUI thread.
struct ScheduleSource {
    std::function<const RecordList&()> records;  // the main window's RecordList
    std::function<Mode()> mode;
    std::function<bool()> active;
    std::function<const RecordList&()> running;  // WorkList
    std::function<std::int32_t()> portOut;
    // The relays' names, and what was written to the port; either may be
    // left empty (no names, no past).
    std::function<const RelayNames&()> names = {};
    std::function<const SwitchHistory*()> history = {};
};

// The timeline, drawn by PaintTimeline.
class TimelineView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void SetData(const TimelineData* data);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The tooltip at `at`: a lane's label whole (a long name is cut on the
    // lane), empty elsewhere.
    QString ToolTipAt(const QPointF& at) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    const TimelineData* data_ = nullptr;
};

// The timeline's legend: what a steady and a pulsing bar and the line at now
// look like, and a stop of the passes when the timeline shows one.
class LegendView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void SetData(const TimelineData* data);
    // Whether the timeline shown has a stop of the passes, and so the legend its entry.
    bool ShowsStop() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const TimelineData* data_ = nullptr;
};

class TScheduleFm : public QWidget {
    Q_OBJECT
public:
    // How often the view is computed again while the window is shown, so that
    // now moves on, and how often the main window is looked at for changes.
    static constexpr int kRefreshMs = 5'000;
    static constexpr int kWatchMs = 500;
    static constexpr int kSwitchedMs = 1'000;

    TScheduleFm(ScheduleSource source, Clock& clock, char separator, QWidget* parent = nullptr);
    ~TScheduleFm() override;

    QLabel* NoticeLabel = nullptr;
    QTableView* RecordView = nullptr;
    QComboBox* SpanCombo = nullptr;  // "Next 24 hours", "Next 7 days"
    QLabel* BusyLabel = nullptr;     // "Computing..." while the worker runs
    TimelineView* Timeline = nullptr;
    LegendView* Legend = nullptr;
    QListWidget* MomentsList = nullptr;
    // What was written to the port over the last 24 hours, newest first.
    QListWidget* SwitchedList = nullptr;
    QPushButton* CopyButt = nullptr;     // "Copy Table": as Ctrl+C on the table
    QPushButton* SaveCsvButt = nullptr;  // "Save as CSV..."

    // Where the window keeps its own choices (the span shown): an INI file in
    // the user's configuration folder, "TAV4100/schedule-window.ini" under
    // QStandardPaths' GenericConfigLocation. Never the settings file k41.dat.
    static QString PreferencesFile();
    // Puts that file under `folder` in place of the configuration folder (for
    // tests, which must not touch the user's choices on any platform).
    static void SetPreferencesFolder(const QString& folder);
    QSize sizeHint() const override;

    ScheduleModel* Model() const { return model_; }

    // The table as text: the header's titles, then every row, of the columns
    // shown (the running copy's only while active).
    QList<QStringList> TableTexts() const;
    // Tab-separated, a line per row (a tab or line break inside a text
    // becomes a blank): what Ctrl+C and Copy Table put on the clipboard.
    QString TableTabText() const;
    // Writes the table as CSV: comma-separated, CR LF line ends, UTF-8, a
    // field holding a comma, a double quote, a line break or an outer blank
    // enclosed in double quotes, its double quotes doubled. Returns the error
    // text, or an empty string when the file was written.
    QString WriteCsv(const QString& file) const;
    static QString CsvText(const QList<QStringList>& rows);
    // The view on screen; empty until the first result arrives.
    const ScheduleView& Shown() const { return *shown_; }
    // Each change of what the view is computed from (the records, activation,
    // the mode, the span, or an explicit Refresh) is a new generation; a result
    // of an older generation is dropped. Computing again only because now has
    // moved keeps the generation, so a slow computation never starves.
    std::uint64_t RequestedGeneration() const { return requested_; }
    std::uint64_t ShownGeneration() const { return shownGeneration_; }

public slots:
    // Asks for a new view from the main window's present state; returns at once.
    void Refresh();

    // Puts the table on the clipboard (TableTabText).
    void CopyTable();
    // Asks for a file name and writes the table there as CSV.
    void SaveCsvClick();

signals:
    // A double click on a record, or Return on its row: its number, 0-based.
    // Rows of running records the editor does not have choose nothing.
    void RecordChosen(int record);
    // A computed view has been put on screen.
    void ViewShown(std::uint64_t generation);

protected:
    void showEvent(QShowEvent* event) override;
    // Return and Enter on the table open the current row's record; Ctrl+C copies the table.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ChooseRow(int row);
    // The history's part: the list, and whether the names or the history
    // changed since the last computation. New names are a new generation; a
    // new switch is computed as now moving on is, only sooner (kSwitchedMs),
    // so that a relay pulsing fast never starves the window of results.
    QWidget* MakeSwitchedList();
    void ShowSwitched();
    bool NamesChanged() const;
    bool HistoryChanged() const;
    void TakeNamesAndHistory(ScheduleInput& input) const;
    void Watch();
    void Start();
    void Apply(ScheduleView view, std::uint64_t generation);
    void SpanChosen(int index);
    // Widens the window, within the screen, so that every column of the table
    // shows its whole text; it never narrows it.
    void FitTable();
    ScheduleInput Snapshot() const;

    ScheduleSource source_;
    Clock& clock_;
    char separator_;
    ScheduleModel* model_ = nullptr;
    QTimer* watchTimer_ = nullptr;
    std::unique_ptr<ScheduleView> shown_;

    std::uint64_t requested_ = 0;
    std::uint64_t shownGeneration_ = 0;
    bool busy_ = false;
    bool pending_ = false;
    bool resized_ = false;
    int sinceShownMs_ = 0;
    // What the last computation was started from.
    std::shared_ptr<const ScheduleInput> lastInput_;
};

}  // namespace tav::overview
