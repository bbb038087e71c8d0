#include "overview/ScheduleFm.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "overview/ScheduleModel.h"
#include "schedule/Mode.h"

namespace tav::overview {
namespace {

constexpr int kWeekChoice = 1;  // the index of "Next 7 days"
constexpr int kWidthSampleRows = 50;
constexpr int kMomentRows = 6;  // lines of the moments list shown at once
constexpr const char* kSpanKey = "timeline/span";
constexpr const char* kDayValue = "24h";
constexpr const char* kWeekValue = "7d";

QString SpanTitle(const ScheduleView& view, Ms length) {
    const QString span =
        length == kWeekMs ? QStringLiteral("the next 7 days") : QStringLiteral("the next 24 hours");
    return view.fromRunningCopy ? QStringLiteral("The relays over %1: the running copy").arg(span)
                                : QStringLiteral("The relays over %1, activated now").arg(span);
}

}  // namespace

void LegendView::SetData(const TimelineData* data) {
    data_ = data;
    updateGeometry();
    update();
}

bool LegendView::ShowsStop() const {
    return data_ != nullptr && TimelineShowsStop(*data_);
}

QSize LegendView::sizeHint() const {
    const QSizeF size =
        LegendSize(QFontMetricsF(font()), ShowsStop(), data_ != nullptr && data_->past.has_value());
    return {static_cast<int>(std::ceil(size.width())) + 8,
            static_cast<int>(std::ceil(size.height()))};
}

QSize LegendView::minimumSizeHint() const {
    return {100, sizeHint().height()};
}

void LegendView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const bool past = data_ != nullptr && data_->past.has_value();
    const double left =
        data_ != nullptr ? TimelineLayout(QRectF(rect()), *data_, nullptr).labelWidth : kLabelWidth;
    PaintLegend(painter, QRectF(rect()).adjusted(left, 0, 0, 0), ShowsStop(), past);
}

void TimelineView::SetData(const TimelineData* data) {
    data_ = data;
    updateGeometry();
    update();
}

QSize TimelineView::sizeHint() const {
    return {800, minimumSizeHint().height()};
}

QSize TimelineView::minimumSizeHint() const {
    const TimelineData empty;
    return {300, static_cast<int>(TimelineHeight(data_ != nullptr ? *data_ : empty))};
}

void TimelineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (data_ == nullptr) {
        painter.fillRect(rect(), Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Computing..."));
        return;
    }
    PaintTimeline(painter, QRectF(rect()), *data_);
}

TScheduleFm::TScheduleFm(ScheduleSource source, Clock& clock, char separator, QWidget* parent)
    : QWidget(parent, Qt::Window),
      source_(std::move(source)),
      clock_(clock),
      separator_(separator),
      shown_(std::make_unique<ScheduleView>()) {
    setObjectName(QStringLiteral("ScheduleFm"));
    setWindowTitle(QStringLiteral("TAV4100 Schedule"));
    // A window to look at: Esc puts it away, as it does the program's dialogs.
    auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);

    NoticeLabel = new QLabel(this);
    NoticeLabel->setWordWrap(true);
    NoticeLabel->setStyleSheet(QStringLiteral("color: #b02020;"));
    NoticeLabel->hide();

    model_ = new ScheduleModel(this);
    RecordView = new QTableView(this);
    RecordView->setObjectName(QStringLiteral("RecordView"));
    RecordView->setModel(model_);
    RecordView->setSelectionBehavior(QAbstractItemView::SelectRows);
    RecordView->setSelectionMode(QAbstractItemView::SingleSelection);
    RecordView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RecordView->verticalHeader()->hide();
    RecordView->verticalHeader()->setDefaultSectionSize(RecordView->fontMetrics().height() + 6);
    RecordView->horizontalHeader()->setStretchLastSection(true);
    // Column widths from the first rows only, so that a long list stays quick.
    RecordView->horizontalHeader()->setResizeContentsPrecision(kWidthSampleRows);
    RecordView->setToolTip(
        QStringLiteral("Double click a record, or press Return on it, to open it in the editor; "
                       "Ctrl+C copies the table."));
    RecordView->installEventFilter(this);

    SpanCombo = new QComboBox(this);
    SpanCombo->setObjectName(QStringLiteral("SpanCombo"));
    SpanCombo->addItem(QStringLiteral("Next 24 hours"));
    SpanCombo->addItem(QStringLiteral("Next 7 days"));

    Timeline = new TimelineView(this);
    Timeline->setObjectName(QStringLiteral("Timeline"));

    Legend = new LegendView(this);
    Legend->setObjectName(QStringLiteral("Legend"));

    // One moment a line, earliest first, scrolled up and down.
    MomentsList = new QListWidget(this);
    MomentsList->setObjectName(QStringLiteral("MomentsList"));
    MomentsList->setFlow(QListView::TopToBottom);
    MomentsList->setWrapping(false);
    MomentsList->setUniformItemSizes(true);
    MomentsList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MomentsList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MomentsList->setFixedHeight(kMomentRows * (MomentsList->fontMetrics().height() + 4) + 8);

    BusyLabel = new QLabel(QStringLiteral("Computing..."), this);
    BusyLabel->hide();

    CopyButt = new QPushButton(QStringLiteral("&Copy Table"), this);
    CopyButt->setObjectName(QStringLiteral("CopyButt"));
    CopyButt->setToolTip(
        QStringLiteral("Every row of the table, tab-separated, onto the clipboard (Ctrl+C)."));
    SaveCsvButt = new QPushButton(QStringLiteral("Save as C&SV..."), this);
    SaveCsvButt->setObjectName(QStringLiteral("SaveCsvButt"));
    SaveCsvButt->setToolTip(QStringLiteral("Every row of the table into a CSV file."));
    connect(CopyButt, &QPushButton::clicked, this, &TScheduleFm::CopyTable);
    connect(SaveCsvButt, &QPushButton::clicked, this, &TScheduleFm::SaveCsvClick);

    auto* spanRow = new QHBoxLayout;
    spanRow->addWidget(new QLabel(QStringLiteral("Timeline:"), this));
    spanRow->addWidget(SpanCombo);
    spanRow->addWidget(BusyLabel);
    spanRow->addStretch(1);
    spanRow->addWidget(CopyButt);
    spanRow->addWidget(SaveCsvButt);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NoticeLabel);
    layout->addWidget(RecordView, 1);
    layout->addLayout(spanRow);
    layout->addWidget(Timeline);
    layout->addWidget(Legend);
    auto* lists = new QHBoxLayout;
    auto* moments = new QVBoxLayout;
    moments->addWidget(new QLabel(QStringLiteral("Next switching moments:"), this));
    moments->addWidget(MomentsList);
    lists->addLayout(moments, 1);
    lists->addWidget(MakeSwitchedList(), 1);
    layout->addLayout(lists);
    // Its own size where the screen has room (adjustSize would keep a top-level
    // window to two thirds of the screen and cut the columns and the legend).
    QSize size = sizeHint();
    if (const QScreen* shown = screen()) size = size.boundedTo(shown->availableGeometry().size());
    resize(size);

    connect(RecordView, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { ChooseRow(index.row()); });
    {
        const QSettings preferences(PreferencesFile(), QSettings::IniFormat);
        SpanCombo->setCurrentIndex(
            preferences.value(kSpanKey).toString() == QLatin1String(kWeekValue) ? kWeekChoice : 0);
    }
    connect(SpanCombo, &QComboBox::currentIndexChanged, this, &TScheduleFm::SpanChosen);
    watchTimer_ = new QTimer(this);
    watchTimer_->setInterval(kWatchMs);
    connect(watchTimer_, &QTimer::timeout, this, &TScheduleFm::Watch);
}

namespace {
QString& PreferencesFolder() {
    static QString folder;
    return folder;
}
}  // namespace

void TScheduleFm::SetPreferencesFolder(const QString& folder) {
    PreferencesFolder() = folder;
}

QString TScheduleFm::PreferencesFile() {
    const QString base =
        !PreferencesFolder().isEmpty()
            ? PreferencesFolder()
            : QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(base).filePath(QStringLiteral("TAV4100/schedule-window.ini"));
}

QSize TScheduleFm::sizeHint() const {
    return {1040, 720};
}

void TScheduleFm::SpanChosen(int index) {
    QSettings preferences(PreferencesFile(), QSettings::IniFormat);
    preferences.setValue(kSpanKey, QLatin1String(index == kWeekChoice ? kWeekValue : kDayValue));
    preferences.sync();
    Refresh();
}

void TScheduleFm::FitTable() {
    // The table's frame and its vertical scroll bar, which a long list shows
    // (it may not be laid out yet), beside the columns.
    int needed = 2 * RecordView->frameWidth() + RecordView->verticalScrollBar()->sizeHint().width();
    // What each column's texts need: the last column is stretched to the
    // table's width, which may be less than its texts.
    const QAbstractItemView& view = *RecordView;
    for (int c = 0; c < model_->columnCount(); ++c) {
        if (RecordView->isColumnHidden(c)) continue;
        needed += std::max({RecordView->columnWidth(c), view.sizeHintForColumn(c),
                            RecordView->horizontalHeader()->sectionSizeHint(c)});
    }
    // The window's margins around the table.
    const int spare = width() - RecordView->width();
    int wanted = needed + std::max(0, spare);
    const QScreen* const shown = screen();
    // The frame, title bar and borders, stays within the screen too.
    const int frameExtra = frameGeometry().width() - width();
    if (shown != nullptr) {
        wanted = std::min(wanted, shown->availableGeometry().width() - frameExtra);
    }
    if (wanted <= width()) return;
    resize(wanted, height());
    // Widened to the right: moved left as far as it must to stay on its screen.
    if (shown != nullptr) {
        const QRect room = shown->availableGeometry();
        const QRect frame = frameGeometry();
        const int left =
            std::max(room.left(), std::min(frame.left(), room.right() + 1 - frame.width()));
        if (left != frame.left()) move(left, frame.top());
    }
}

TScheduleFm::~TScheduleFm() {
    // The view goes before the child widgets that show it, which still paint
    // and lay out while the window closes.
    model_->SetView(nullptr);
    Timeline->SetData(nullptr);
    Legend->SetData(nullptr);
}

void TScheduleFm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchTimer_->start();
    Refresh();
}

void TScheduleFm::Watch() {
    if (!isVisible()) {
        watchTimer_->stop();
        return;
    }
    // Comparing the lists costs far less than copying them. A request already
    // waiting takes the newest state when it starts.
    const bool changed = lastInput_ == nullptr || source_.records() != lastInput_->records ||
                         source_.active() != lastInput_->active ||
                         source_.mode() != lastInput_->mode || NamesChanged();
    if (changed) {
        if (!pending_) Refresh();
        return;
    }
    // Now moves on: the same generation again, once the last result is up.
    sinceShownMs_ += kWatchMs;
    const bool due =
        sinceShownMs_ >= kRefreshMs || (sinceShownMs_ >= kSwitchedMs && HistoryChanged());
    if (!busy_ && due) Start();
}

ScheduleInput TScheduleFm::Snapshot() const {
    ScheduleInput input;
    input.records = source_.records();
    input.mode = source_.mode();
    input.active = source_.active();
    if (input.active) {
        input.running = source_.running();
        input.portOut = source_.portOut();
    }
    input.now = clock_.Now();
    input.length = SpanCombo->currentIndex() == kWeekChoice ? kWeekMs : kDayMs;
    input.separator = separator_;
    TakeNamesAndHistory(input);
    return input;
}

void TScheduleFm::Refresh() {
    ++requested_;
    if (busy_) {
        // One computation at a time; the newest request follows it.
        pending_ = true;
        return;
    }
    Start();
}

void TScheduleFm::Start() {
    busy_ = true;
    pending_ = false;
    sinceShownMs_ = 0;
    BusyLabel->show();
    const std::uint64_t generation = requested_;
    auto* watcher = new QFutureWatcher<ScheduleView>(this);
    connect(watcher, &QFutureWatcher<ScheduleView>::finished, this, [this, watcher, generation] {
        busy_ = false;
        if (generation == requested_) Apply(watcher->result(), generation);
        watcher->deleteLater();
        if (pending_) {
            Start();
        } else {
            BusyLabel->hide();
        }
    });
    // One copy of the main window's lists, shared with the worker; it is also
    // what the next look at the main window compares with.
    lastInput_ = std::make_shared<const ScheduleInput>(Snapshot());
    // Computed on the thread pool; the watcher, a child of this window, hands
    // the result back on the GUI thread, or drops it with the window.
    auto promise = std::make_shared<QPromise<ScheduleView>>();
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, input = lastInput_] {
        promise->addResult(ComputeSchedule(*input));
        promise->finish();
    });
}

void TScheduleFm::Apply(ScheduleView view, std::uint64_t generation) {
    const Ms length = view.timeline.to - view.timeline.from;
    view.timeline.title = SpanTitle(view, length);
    // The table keeps its place and selection across the reset.
    const int selected = RecordView->currentIndex().row();
    auto next = std::make_unique<ScheduleView>(std::move(view));
    model_->SetView(next.get());
    Timeline->SetData(&next->timeline);
    Legend->SetData(&next->timeline);
    shown_ = std::move(next);

    // The widths follow the contents when the table first fills and when the
    // running copy's column comes or goes; otherwise the user's widths stay.
    const bool hideRunning = !shown_->fromRunningCopy;
    const bool columnsChanged = RecordView->isColumnHidden(ScheduleModel::kRunning) != hideRunning;
    RecordView->setColumnHidden(ScheduleModel::kRunning, hideRunning);
    if ((!resized_ || columnsChanged) && model_->rowCount() > 0) {
        RecordView->resizeColumnsToContents();
        resized_ = true;
        FitTable();
    }
    if (selected >= 0 && selected < model_->rowCount()) {
        RecordView->setCurrentIndex(model_->index(selected, 0));
    }
    MomentsList->clear();
    const DateTime today = FromMs(shown_->timeline.now.value_or(shown_->timeline.from));
    for (const Moment& moment : shown_->moments) {
        auto* item = new QListWidgetItem(
            QString::fromStdString(MomentText(moment, today, shown_->timeline.names)));
        item->setToolTip(QString::fromStdString(RecordName(*shown_, moment.record)));
        MomentsList->addItem(item);
    }
    if (shown_->moments.empty()) {
        MomentsList->addItem(QStringLiteral("(none in this span)"));
    }
    ShowSwitched();

    QStringList notices;
    if (shown_->stoppingRecord && shown_->stopping) {
        const RecordStatus& stop = *shown_->stopping;
        const QString reason =
            QString::fromStdString(StatusText(stop)).section(QStringLiteral(": "), 1);
        const QString when =
            stop.atFirstPass
                ? QStringLiteral("at the first pass of an activation")
                : QStringLiteral("at %1").arg(QString::fromStdString(DateTimeText(*stop.next)));
        QString record = QString::fromStdString(RecordName(*shown_, *shown_->stoppingRecord));
        record[0] = record[0].toUpper();
        notices << QStringLiteral(
                       "%1 stops the system %2 with \"Fatal error in time data.\" "
                       "(%3).")
                       .arg(record, when, reason);
    }
    if (shown_->fromRunningCopy && shown_->runningDiffers) {
        notices << QStringLiteral(
            "The records were changed since the activation; the running "
            "copy runs on, the changes run from the next activation.");
    }
    const bool copiesNone = !CopiesRecords(lastInput_->mode);
    if (!shown_->fromRunningCopy && copiesNone) {
        notices << QStringLiteral(
            "Manual mode: an activation copies no records; the timeline "
            "shows them as Timer mode would run them.");
    }
    NoticeLabel->setText(notices.join(QLatin1Char('\n')));
    NoticeLabel->setVisible(!notices.isEmpty());

    shownGeneration_ = generation;
    sinceShownMs_ = 0;
    emit ViewShown(generation);
}

}  // namespace tav::overview

namespace tav::overview {

// ------------------------------------------- choosing, copying and saving rows

void TScheduleFm::ChooseRow(int row) {
    if (const std::optional<int> record = model_->RecordOfRow(row)) emit RecordChosen(*record);
}

bool TScheduleFm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == RecordView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            const QModelIndex current = RecordView->currentIndex();
            if (current.isValid()) ChooseRow(current.row());
            return true;
        }
        if (key->matches(QKeySequence::Copy)) {
            CopyTable();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QList<QStringList> TScheduleFm::TableTexts() const {
    QList<int> columns;
    for (int c = 0; c < model_->columnCount(); ++c) {
        if (!RecordView->isColumnHidden(c)) columns << c;
    }
    QList<QStringList> rows;
    QStringList header;
    for (const int c : columns) header << model_->headerData(c, Qt::Horizontal).toString();
    rows << header;
    for (int r = 0; r < model_->rowCount(); ++r) {
        QStringList row;
        for (const int c : columns) row << model_->data(model_->index(r, c)).toString();
        rows << row;
    }
    return rows;
}

QString TScheduleFm::TableTabText() const {
    static const QRegularExpression kBreaks(QStringLiteral("[\\t\\r\\n]"));
    QStringList lines;
    for (QStringList row : TableTexts()) {
        for (QString& text : row) text.replace(kBreaks, QStringLiteral(" "));
        lines << row.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString TScheduleFm::CsvText(const QList<QStringList>& rows) {
    QString csv;
    for (const QStringList& row : rows) {
        QStringList fields;
        for (const QString& text : row) {
            const bool quoted =
                text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
            if (!quoted) {
                fields << text;
                continue;
            }
            QString field = text;
            field.replace(QLatin1String("\""), QLatin1String("\"\""));
            fields << QLatin1Char('"') + field + QLatin1Char('"');
        }
        csv += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return csv;
}

QString TScheduleFm::WriteCsv(const QString& file) const {
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) {
        return QStringLiteral("Cannot create file %1: %2")
            .arg(QDir::toNativeSeparators(file), out.errorString());
    }
    const QByteArray bytes = CsvText(TableTexts()).toUtf8();
    if (out.write(bytes) != bytes.size() || !out.commit()) {
        return QStringLiteral("Cannot write file %1: %2")
            .arg(QDir::toNativeSeparators(file), out.errorString());
    }
    return {};
}

void TScheduleFm::CopyTable() {
    QGuiApplication::clipboard()->setText(TableTabText());
}

void TScheduleFm::SaveCsvClick() {
    QFileDialog dialog(this, QStringLiteral("Save the Schedule Table"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All Files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.selectFile(QStringLiteral("schedule.csv"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString error = WriteCsv(dialog.selectedFiles().constFirst());
    if (!error.isEmpty()) {
        QMessageBox::critical(this, QStringLiteral("Error"), error + QLatin1Char('.'));
    }
}

}  // namespace tav::overview

namespace tav::overview {

// ------------------------------------------ names and what switched before now

QWidget* TScheduleFm::MakeSwitchedList() {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    SwitchedList = new QListWidget(box);
    SwitchedList->setObjectName(QStringLiteral("SwitchedList"));
    SwitchedList->setUniformItemSizes(true);
    SwitchedList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SwitchedList->setFixedHeight(MomentsList->height());
    SwitchedList->setToolTip(
        QStringLiteral("What the program wrote to the port since it started, over the last 24 "
                       "hours, newest first: the relay, on or off, and why. Kept in memory "
                       "only."));
    auto* title = new QLabel(QStringLiteral("Switched in the last 24 hours:"), box);
    title->setBuddy(SwitchedList);
    column->addWidget(title);
    column->addWidget(SwitchedList);
    return box;
}

void TScheduleFm::ShowSwitched() {
    SwitchedList->clear();
    const DateTime today = FromMs(shown_->timeline.now.value_or(shown_->timeline.from));
    for (const SwitchEntry& entry : shown_->switched) {
        SwitchedList->addItem(
            QString::fromStdString(SwitchText(entry, today, shown_->timeline.names)));
    }
    if (shown_->switched.empty()) SwitchedList->addItem(QStringLiteral("(nothing switched)"));
}

bool TScheduleFm::NamesChanged() const {
    return lastInput_ == nullptr || (source_.names && source_.names() != lastInput_->names);
}

bool TScheduleFm::HistoryChanged() const {
    if (lastInput_ == nullptr) return true;
    const SwitchHistory* history = source_.history ? source_.history() : nullptr;
    if ((history != nullptr) != lastInput_->history.has_value()) return true;
    if (history == nullptr) return false;
    const auto& now = history->Entries();
    const auto& then = lastInput_->history->Entries();
    return now.size() != then.size() || (!now.empty() && now.back() != then.back());
}

void TScheduleFm::TakeNamesAndHistory(ScheduleInput& input) const {
    if (source_.names) input.names = source_.names();
    if (source_.history) {
        if (const SwitchHistory* history = source_.history()) input.history = *history;
    }
}

}  // namespace tav::overview

namespace tav::overview {

QString TimelineView::ToolTipAt(const QPointF& at) const {
    if (data_ == nullptr) return {};
    const QFontMetricsF metrics(font());
    const TimelineGeometry g = TimelineLayout(QRectF(rect()), *data_, &metrics);
    if (at.x() >= g.lanes.left()) return {};
    for (int r = 0; r < kRelayCount; ++r) {
        const QRectF lane = g.Lane(r);
        if (at.y() >= lane.top() && at.y() < lane.bottom()) return LaneLabel(*data_, r);
    }
    return {};
}

bool TimelineView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = ToolTipAt(help->pos());
        if (text.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), text, this);
        }
        return true;
    }
    return QWidget::event(event);
}

}  // namespace tav::overview
