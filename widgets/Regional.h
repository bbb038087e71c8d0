#pragma once
// The user's regional settings that the windows need: the decimal separator of
// number text and the ways of writing the time of day in the clocks. Read once
// in main and passed to the windows.

#include <QFont>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <vector>

#include "schedule/DateTime.h"

namespace tav {

// One way of writing the time of day: a Qt time format under a locale, which
// gives the digits and the AM/PM texts.
struct TimeForm {
    QLocale locale = QLocale::c();
    QString format = QStringLiteral("HH:mm:ss");

    QString Text(QTime time) const { return locale.toString(time, format); }
    friend bool operator==(const TimeForm&, const TimeForm&) = default;
};

struct Regional {
    Regional() = default;
    // `timeFormat` under the C locale, then "HH:mm:ss" after it.
    Regional(char separator, const QString& timeFormat);

    char decimalSeparator = '.';
    // The time of day with hours, minutes and seconds, the locale's long form
    // first and shorter ones after it; never empty, and the last is always
    // "HH:mm:ss" with the digits 0 to 9.
    std::vector<TimeForm> timeForms = {TimeForm{}};

    // From the system locale. The time forms carry no time zone, brackets or
    // separators left over from it.
    static Regional FromLocale(const QLocale& locale);
    // The time of day of `value` in the first time form.
    QString TimeText(DateTime value) const;
};

// The time of day of a date-time, to the nearest millisecond (the last
// millisecond of the day at most).
QTime TimeOfDayOf(DateTime value);

// The time forms of `locale`, best first: its long time format without the
// zone; its short time format with seconds added; that one without AM/PM;
// "HH:mm:ss" in its digits; "HH:mm:ss" in the digits 0 to 9. Forms that lack
// hours, minutes or seconds are left out, and so are repeats.
std::vector<TimeForm> TimeFormsOf(const QLocale& locale);

// Texts of `form` at times that show both halves of the day and every digit.
QStringList SampleTexts(const TimeForm& form);

// Whether Qt draws every character of `text` in `font` (with the fonts it
// falls back on, unless the font forbids that), none as a missing glyph.
bool Drawable(const QString& text, const QFont& font);

// The first of `forms` whose texts are drawable in `font` and, at every time of
// day, no wider than `width` pixels; the last form when none is.
const TimeForm& FittingTimeForm(const std::vector<TimeForm>& forms, const QFont& font, int width);

}  // namespace tav
