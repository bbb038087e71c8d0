#include "overview/ScheduleModel.h"

#include <QBrush>
#include <QColor>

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

void ScheduleModel::SetView(const ScheduleView* view) {
    beginResetModel();
    view_ = view;
    endResetModel();
}

int ScheduleModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || view_ == nullptr) return 0;
    return static_cast<int>(view_->statuses.size());
}

int ScheduleModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant ScheduleModel::data(const QModelIndex& index, int role) const {
    if (view_ == nullptr || !index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= view_->statuses.size()) return {};
    const RecordStatus& status = view_->statuses[row];
    const RecordCells& cells = view_->cells[row];
    const std::optional<RecordStatus> running =
        row < view_->running.size() ? view_->running[row] : std::nullopt;
    const bool runningOn =
        running && (running->kind == StatusKind::On || running->kind == StatusKind::Toggling);
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
            case kNumber:
                return index.row();
            case kRelay:
                return QString::fromStdString(cells.relay);
            case kOn:
                return QString::fromStdString(cells.on);
            case kOff:
                return QString::fromStdString(cells.off);
            case kDays:
                return QString::fromStdString(cells.days);
            case kToggle:
                return QString::fromStdString(cells.toggle);
            case kStatus:
                return QString::fromStdString(StatusText(status));
            case kRunning:
                if (!view_->fromRunningCopy) return {};
                return running ? RunningText(*running) : QStringLiteral("not in the running copy");
            default:
                return {};
        }
    }
    const auto warns = [](const RecordStatus& s) {
        return s.kind == StatusKind::NeverRuns || s.kind == StatusKind::StopsSystem;
    };
    if (role == Qt::ForegroundRole &&
        ((index.column() == kStatus && warns(status)) ||
         (index.column() == kRunning && running && warns(*running)))) {
        return QBrush(QColor(0xB0, 0x20, 0x20));
    }
    if (role == Qt::BackgroundRole && runningOn) return QBrush(QColor(0xD8, 0xF0, 0xDB));
    if (role == Qt::ToolTipRole && status.kind == StatusKind::StopsSystem) {
        return status.atFirstPass
                   ? QStringLiteral("Every activation stops at its first pass on this record.")
                   : QStringLiteral(
                         "The passes stop the system on this record at the moment shown.");
    }
    if (role == Qt::TextAlignmentRole && (index.column() == kNumber || index.column() == kRelay)) {
        return QVariant::fromValue(Qt::AlignCenter);
    }
    return {};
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
                    "While the system is active: what the record of the running copy "
                    "(the copy the activation took, which the passes work on) is doing "
                    "now. Changes in the editor run from the next activation.");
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
