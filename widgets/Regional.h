#pragma once
// The user's regional settings that the windows need: the decimal separator of
// number text and the long time format of the clocks. Read once in main and
// passed to the windows.

#include <QLocale>
#include <QString>

#include "schedule/DateTime.h"

namespace tav {

struct Regional {
    char decimalSeparator = '.';
    QString longTimeFormat = QStringLiteral("HH:mm:ss");  // hours, minutes, seconds

    // From the system locale; any time-zone part of its format is dropped.
    static Regional FromLocale(const QLocale& locale);
    // The time of day of `value` in the long time format.
    QString TimeText(DateTime value) const;
};

}  // namespace tav
