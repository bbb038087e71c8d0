#pragma once
// The record table of the schedule window: one row per record, with its relay,
// ON and OFF, marked weekdays, toggle pattern, status and, while the system
// is active, what the same record of the running copy is doing. While active,
// the records of the running copy the editor no longer has follow the
// editor's, in rows of their own, in italics and without a number.

#include <QAbstractTableModel>
#include <optional>

#include "overview/Schedule.h"

namespace tav::overview {

class ScheduleModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kNumber, kRelay, kOn, kOff, kDays, kToggle, kStatus, kRunning, kColumns };

    using QAbstractTableModel::QAbstractTableModel;

    void SetView(const ScheduleView* view);  // the window keeps the view alive

    // The record of the editor a row shows, 0-based; nullopt for a row of a
    // running record the editor does not have.
    std::optional<int> RecordOfRow(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QVariant ToolTip(const QModelIndex& index, const QString& text) const;
    QString RelayCell(const std::string& line) const;

    const ScheduleView* view_ = nullptr;
};

}  // namespace tav::overview
