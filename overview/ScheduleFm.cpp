#include "overview/ScheduleFm.h"

#include <QComboBox>
#include <QDir>
#include <QFontMetricsF>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPromise>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStandardPaths>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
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

QSize LegendView::sizeHint() const {
    const QSizeF size = LegendSize(QFontMetricsF(font()));
    return {static_cast<int>(std::ceil(size.width())) + 8,
            static_cast<int>(std::ceil(size.height()))};
}

QSize LegendView::minimumSizeHint() const {
    return {100, sizeHint().height()};
}

void LegendView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    PaintLegend(painter, QRectF(rect()).adjusted(kLabelWidth, 0, 0, 0));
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
    RecordView->setToolTip(QStringLiteral("Double click a record to open it in the editor."));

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

    auto* spanRow = new QHBoxLayout;
    spanRow->addWidget(new QLabel(QStringLiteral("Timeline:"), this));
    spanRow->addWidget(SpanCombo);
    spanRow->addWidget(BusyLabel);
    spanRow->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(NoticeLabel);
    layout->addWidget(RecordView, 1);
    layout->addLayout(spanRow);
    layout->addWidget(Timeline);
    layout->addWidget(Legend);
    layout->addWidget(new QLabel(QStringLiteral("Next switching moments:"), this));
    layout->addWidget(MomentsList);
    // Its own size where the screen has room (adjustSize would keep a top-level
    // window to two thirds of the screen and cut the columns and the legend).
    QSize size = sizeHint();
    if (const QScreen* shown = screen()) size = size.boundedTo(shown->availableGeometry().size());
    resize(size);

    connect(RecordView, &QTableView::doubleClicked, this,
            [this](const QModelIndex& index) { emit RecordChosen(index.row()); });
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
    int needed = 2 * RecordView->frameWidth() + RecordView->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < model_->columnCount(); ++c) {
        if (!RecordView->isColumnHidden(c)) needed += RecordView->columnWidth(c);
    }
    const int spare = width() - RecordView->viewport()->width() - 2 * RecordView->frameWidth() -
                      RecordView->verticalScrollBar()->sizeHint().width();
    int wanted = needed + std::max(0, spare);
    const QScreen* const shown = screen();
    if (shown != nullptr) wanted = std::min(wanted, shown->availableGeometry().width());
    if (wanted > width()) resize(wanted, height());
}

TScheduleFm::~TScheduleFm() {
    AbandonComputation();
    // The view goes before the child widgets that show it, which still paint
    // and lay out while the window closes.
    model_->SetView(nullptr);
    Timeline->SetData(nullptr);
}

void TScheduleFm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchTimer_->start();
    Refresh();
}

void TScheduleFm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    pending_ = false;
    AbandonComputation();
}

void TScheduleFm::AbandonComputation() {
    if (cancel_) cancel_->store(true);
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
                         source_.mode() != lastInput_->mode;
    if (changed) {
        if (!pending_) Refresh();
        return;
    }
    // Now moves on: the same generation again, once the last result is up.
    sinceShownMs_ += kWatchMs;
    if (!busy_ && sinceShownMs_ >= kRefreshMs) Start();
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
    return input;
}

void TScheduleFm::Refresh() {
    ++requested_;
    if (busy_) {
        // One computation at a time; the newest request follows it, and the
        // running one, overtaken, is abandoned.
        pending_ = true;
        AbandonComputation();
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
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    auto* watcher = new QFutureWatcher<ScheduleView>(this);
    connect(watcher, &QFutureWatcher<ScheduleView>::finished, this,
            [this, watcher, generation, cancel = cancel_] {
                busy_ = false;
                // An abandoned computation's view is incomplete.
                if (generation == requested_ && !cancel->load())
                    Apply(watcher->result(), generation);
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
    QThreadPool::globalInstance()->start([promise, input = lastInput_, cancel = cancel_] {
        promise->addResult(ComputeSchedule(*input, cancel.get()));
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
        auto* item = new QListWidgetItem(QString::fromStdString(MomentText(moment, today)));
        item->setToolTip(QStringLiteral("record %1").arg(moment.record));
        MomentsList->addItem(item);
    }
    if (shown_->moments.empty()) {
        MomentsList->addItem(QStringLiteral("(none in this span)"));
    }

    QStringList notices;
    if (shown_->stoppingRecord && shown_->stopping) {
        const RecordStatus& stop = *shown_->stopping;
        const QString reason =
            QString::fromStdString(StatusText(stop)).section(QStringLiteral(": "), 1);
        const QString when =
            stop.atFirstPass
                ? QStringLiteral("at the first pass of an activation")
                : QStringLiteral("at %1").arg(QString::fromStdString(DateTimeText(*stop.next)));
        notices << QStringLiteral(
                       "Record %1 stops the system %2 with \"Fatal error in time data.\" "
                       "(%3).")
                       .arg(*shown_->stoppingRecord)
                       .arg(when, reason);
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
