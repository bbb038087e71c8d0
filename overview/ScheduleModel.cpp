#include "overview/ScheduleModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include "schedule/RecordLines.h"

namespace tav::overview {
namespace {

// What the running copy's record does now; its moments are in the timeline.
QString RunningText(const RecordStatus& status) {
    switch (status.kind) {
        case StatusKind::Waiting:
            return QStringLiteral("waiting");
        case StatusKind::On:
            return QStringLiteral("on");
        case StatusKind::Toggling:
            return status.phaseOn ? QStringLiteral("toggling, relay on")
                                  : QStringLiteral("toggling, relay off");
        case StatusKind::Expired:
            return QStringLiteral("expired");
        case StatusKind::NeverRuns:
        case StatusKind::StopsSystem:
            break;
    }
    return QString::fromStdString(StatusText(status));
}

}  // namespace

QString ScheduleModel::RelayCell(const std::string& line) const {
    // A named relay by its name; otherwise the line as the record holds it.
    const std::int32_t relay = lines::RelayNumber(line);
    if (relay >= lines::kFirstRelay && relay <= lines::kLastRelay &&
        !view_->timeline.names[static_cast<std::size_t>(relay - 1)].empty()) {
        return QString::fromStdString(RelayText(relay, view_->timeline.names));
    }
    return QString::fromStdString(line);
}

void ScheduleModel::SetView(const ScheduleView* view) {
    beginResetModel();
    view_ = view;
    endResetModel();
}

int ScheduleModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || view_ == nullptr) return 0;
    return static_cast<int>(view_->statuses.size() + view_->runningOnly.size());
}

int ScheduleModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

std::optional<int> ScheduleModel::RecordOfRow(int row) const {
    if (view_ == nullptr || row < 0 || static_cast<std::size_t>(row) >= view_->statuses.size()) {
        return std::nullopt;
    }
    return row;
}

QVariant ScheduleModel::data(const QModelIndex& index, int role) const {
    if (view_ == nullptr || !index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const std::size_t records = view_->statuses.size();
    if (row >= records + view_->runningOnly.size()) return {};
    // A row of the editor's records, or one of a running record it does not have.
    const RunningOnly* const only = row >= records ? &view_->runningOnly[row - records] : nullptr;
    const RecordStatus* const status = only != nullptr ? nullptr : &view_->statuses[row];
    const RecordCells& cells = only != nullptr ? only->cells : view_->cells[row];
    std::optional<RecordStatus> running;
    if (only != nullptr) {
        running = only->status;
    } else if (row < view_->running.size()) {
        running = view_->running[row];
    }
    const bool runningOn =
        running && (running->kind == StatusKind::On || running->kind == StatusKind::Toggling);
    const auto text = [&]() -> QString {
        switch (index.column()) {
            case kNumber:
                return only != nullptr ? QString() : QString::number(index.row());
            case kRelay:
                return RelayCell(cells.relay);
            case kOn:
                return QString::fromStdString(cells.on);
            case kOff:
                return QString::fromStdString(cells.off);
            case kDays:
                return QString::fromStdString(cells.days);
            case kToggle:
                return QString::fromStdString(cells.toggle);
            case kStatus:
                // Its number in the running copy is in its tooltip.
                return only != nullptr ? QStringLiteral("not in the editor")
                                       : QString::fromStdString(StatusText(*status));
            case kRunning:
                if (!view_->fromRunningCopy) return {};
                return running ? RunningText(*running) : QStringLiteral("not in the running copy");
            default:
                return {};
        }
    };
    if (role == Qt::DisplayRole) {
        if (index.column() == kNumber && only == nullptr) return index.row();
        return text();
    }
    const auto warns = [](const RecordStatus& s) {
        return s.kind == StatusKind::NeverRuns || s.kind == StatusKind::StopsSystem;
    };
    if (role == Qt::ForegroundRole &&
        ((index.column() == kStatus && status != nullptr && warns(*status)) ||
         (index.column() == kRunning && running && warns(*running)))) {
        return QBrush(QColor(0xB0, 0x20, 0x20));
    }
    if (role == Qt::FontRole && only != nullptr) {
        QFont font;
        font.setItalic(true);
        return font;
    }
    if (role == Qt::BackgroundRole && runningOn) return QBrush(QColor(0xD8, 0xF0, 0xDB));
    if (role == Qt::ToolTipRole) return ToolTip(index, text());
    if (role == Qt::TextAlignmentRole && (index.column() == kNumber || index.column() == kRelay)) {
        return QVariant::fromValue(Qt::AlignCenter);
    }
    return {};
}

QVariant ScheduleModel::ToolTip(const QModelIndex& index, const QString& text) const {
    const auto row = static_cast<std::size_t>(index.row());
    const std::size_t records = view_->statuses.size();
    QStringList lines;
    // The long texts whole, however narrow their column.
    const bool wide =
        index.column() == kDays || index.column() == kStatus || index.column() == kRunning;
    if (wide && !text.isEmpty()) lines << text;
    if (row >= records) {
        lines << QStringLiteral(
                     "Record %1 of the running copy: the editor no longer has it (it was "
                     "deleted, changed or loaded over since the activation). It runs until "
                     "the next activation.")
                     .arg(view_->runningOnly[row - records].record);
    } else if (index.column() == kStatus && view_->statuses[row].kind == StatusKind::StopsSystem) {
        lines << (view_->statuses[row].atFirstPass
                      ? QStringLiteral("Every activation stops at its first pass on this record.")
                      : QStringLiteral(
                            "The passes stop the system on this record at the moment shown."));
    }
    if (lines.isEmpty()) return {};
    return lines.join(QLatin1Char('\n'));
}

QVariant ScheduleModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::ToolTipRole) {
        switch (section) {
            case kStatus:
                return QStringLiteral(
                    "The records in the editor, as an activation now would run them: "
                    "waiting for their next ON, on, toggling, expired, never running "
                    "(with the reason), or stopping the system (with the moment).");
            case kRunning:
                return QStringLiteral(
                    "While the system is active: what the same record of the running copy "
                    "(the copy the activation took, which the passes work on) is doing "
                    "now, or \"not in the running copy\" for a record added or changed "
                    "since. The running records the editor no longer has follow, in "
                    "italics. Changes in the editor run from the next activation.");
            default:
                return {};
        }
    }
    if (role != Qt::DisplayRole) return {};
    switch (section) {
        case kNumber:
            return QStringLiteral("No.");
        case kRelay:
            return QStringLiteral("Relay");
        case kOn:
            return QStringLiteral("ON");
        case kOff:
            return QStringLiteral("OFF");
        case kDays:
            return QStringLiteral("Days");
        case kToggle:
            return QStringLiteral("Toggle");
        case kStatus:
            return QStringLiteral("Status");
        case kRunning:
            return QStringLiteral("Running copy");
        default:
            return {};
    }
}

}  // namespace tav::overview
