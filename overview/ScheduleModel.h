#pragma once
// The record table of the schedule window: one row per record, with its relay,
// ON and OFF, marked weekdays, toggle pattern, status and, while the system
// is active, what the running copy's record is doing.

#include <QAbstractTableModel>

#include "overview/Schedule.h"

namespace tav::overview {

class ScheduleModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { kNumber, kRelay, kOn, kOff, kDays, kToggle, kStatus, kRunning, kColumns };

    using QAbstractTableModel::QAbstractTableModel;

    void SetView(const ScheduleView* view);  // the window keeps the view alive

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const ScheduleView* view_ = nullptr;
};

}  // namespace tav::overview
