#include "Regional.h"

#include <QRegularExpression>
#include <QTime>
#include <cmath>

namespace tav {

Regional Regional::FromLocale(const QLocale& locale) {
    Regional regional;
    const QString point = locale.decimalPoint();
    if (point.size() == 1 && point.at(0).unicode() < 0x80) {
        regional.decimalSeparator = static_cast<char>(point.at(0).unicode());
    }
    // Qt's long format carries a time zone ("t", "tttt"); the clocks show the
    // time of day only.
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QRegularExpression(QStringLiteral("\\s*\\(?t+\\)?")));
    format = format.trimmed();
    if (!format.isEmpty()) regional.longTimeFormat = format;
    return regional;
}

QString Regional::TimeText(DateTime value) const {
    double whole = 0;
    const double fraction = std::modf(value, &whole);
    auto ms = static_cast<int>(std::llround(std::fabs(fraction) * kMillisecondsPerDay));
    if (ms >= 86'400'000) ms = 86'399'999;
    return QTime::fromMSecsSinceStartOfDay(ms).toString(longTimeFormat);
}

}  // namespace tav
