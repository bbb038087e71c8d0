#include "Regional.h"

#include <QFontMetrics>
#include <QGlyphRun>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace tav {

namespace {

// A piece of a Qt date-time format: a quoted literal (quotes kept), a run of
// one letter (or "AP", "ap", "Ap", "aP"), or one other character.
struct Piece {
    enum class Kind { Quoted, Letters, Other } kind;
    QString text;

    // A run of `letter`, or of its capital too when `eitherCase` (hours are
    // "h" or "H").
    bool IsLetters(QChar letter, bool eitherCase = false) const {
        if (kind != Kind::Letters || IsAmPm()) return false;
        return eitherCase ? text.at(0).toLower() == letter : text.at(0) == letter;
    }
    bool IsAmPm() const {
        return kind == Kind::Letters && text.size() == 2 && text.at(0) != text.at(1);
    }
    bool IsOneOf(const QString& chars) const {
        return kind == Kind::Other && chars.contains(text.at(0));
    }
};

using Pieces = std::vector<Piece>;

const QString kOpening = QStringLiteral("[(\uFF08\u3010");
const QString kClosing = QStringLiteral("])\uFF09\u3011");
const QString kLooseSeparators = QStringLiteral(" \u00A0\u202F,;\u060C\uFF0C");

Pieces Split(const QString& format) {
    Pieces pieces;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            qsizetype end = i + 1;
            // A doubled quote inside a quoted text is one quote.
            while (end < format.size()) {
                if (format.at(end) == u'\'') {
                    if (end + 1 < format.size() && format.at(end + 1) == u'\'') {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            end = std::min(end + 1, format.size());
            pieces.push_back({Piece::Kind::Quoted, format.mid(i, end - i)});
            i = end;
        } else if (c.isLetter()) {
            if ((c == u'A' || c == u'a') && i + 1 < format.size() &&
                (format.at(i + 1) == u'P' || format.at(i + 1) == u'p')) {
                pieces.push_back({Piece::Kind::Letters, format.mid(i, 2)});
                i += 2;
                continue;
            }
            qsizetype end = i + 1;
            while (end < format.size() && format.at(end) == c) ++end;
            pieces.push_back({Piece::Kind::Letters, format.mid(i, end - i)});
            i = end;
        } else {
            pieces.push_back({Piece::Kind::Other, QString(c)});
            ++i;
        }
    }
    return pieces;
}

QString Join(const Pieces& pieces) {
    QString format;
    for (const Piece& piece : pieces) format += piece.text;
    return format;
}

bool HasField(const Pieces& pieces, QChar letter, bool eitherCase = false) {
    return std::any_of(pieces.begin(), pieces.end(), [letter, eitherCase](const Piece& p) {
        return p.IsLetters(letter, eitherCase);
    });
}

bool HasHoursMinutesSeconds(const Pieces& pieces) {
    return HasField(pieces, u'h', true) && HasField(pieces, u'm') && HasField(pieces, u's');
}

// Removes the field at `index` with what belongs to it: the brackets around
// it and the separator that joined it to the fields before it (after it, when
// it comes first).
void RemoveField(Pieces& pieces, std::size_t index) {
    std::size_t first = index;
    std::size_t last = index + 1;  // one past
    while (first > 0 && pieces[first - 1].IsOneOf(kOpening)) --first;
    while (last < pieces.size() && pieces[last].IsOneOf(kClosing)) ++last;
    while (first > 0 && pieces[first - 1].IsOneOf(kLooseSeparators)) --first;
    if (first == 0) {
        while (last < pieces.size() && pieces[last].IsOneOf(kLooseSeparators)) ++last;
    }
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(first),
                 pieces.begin() + static_cast<std::ptrdiff_t>(last));
}

// The format without its time-zone fields; a day period ("B", which Qt does
// not know) becomes AM/PM; loose separators at either end are dropped.
Pieces Cleaned(const QString& format) {
    Pieces pieces = Split(format);
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (i < pieces.size() && pieces[i].IsLetters(u't')) RemoveField(pieces, i);
    }
    for (Piece& piece : pieces) {
        if (piece.IsLetters(u'b', true)) piece.text = QStringLiteral("AP");
    }
    while (!pieces.empty() && pieces.front().IsOneOf(kLooseSeparators))
        pieces.erase(pieces.begin());
    while (!pieces.empty() && pieces.back().IsOneOf(kLooseSeparators)) pieces.pop_back();
    return pieces;
}

// A format with minutes and no seconds gets seconds after the minutes, with
// the one character that separates hours from minutes; empty when there is
// no such character (as in "HH 'h' mm").
Pieces WithSeconds(Pieces pieces) {
    if (HasField(pieces, u's')) return pieces;
    for (std::size_t i = 2; i < pieces.size(); ++i) {
        if (!pieces[i].IsLetters(u'm')) continue;
        const Piece& separator = pieces[i - 1];
        if (separator.kind != Piece::Kind::Other || separator.IsOneOf(kLooseSeparators) ||
            !pieces[i - 2].IsLetters(u'h', true)) {
            return {};
        }
        const Piece copy = separator;
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      {copy, Piece{Piece::Kind::Letters, QStringLiteral("ss")}});
        return pieces;
    }
    return {};
}

Pieces WithoutAmPm(Pieces pieces) {
    for (std::size_t i = pieces.size(); i-- > 0;) {
        if (i < pieces.size() && pieces[i].IsAmPm()) RemoveField(pieces, i);
    }
    return pieces;
}

constexpr int kHoursPerDay = 24;
constexpr int kMinutesPerHour = 60;

}  // namespace

std::vector<TimeForm> TimeFormsOf(const QLocale& locale) {
    const Pieces own = Cleaned(locale.timeFormat(QLocale::LongFormat));
    const Pieces shortWithSeconds = WithSeconds(Cleaned(locale.timeFormat(QLocale::ShortFormat)));
    const TimeForm plain;
    const QStringList plainTexts = SampleTexts(plain);
    std::vector<TimeForm> forms;
    std::vector<QStringList> texts;  // of each form
    const auto add = [&](const Pieces& pieces) {
        if (!HasHoursMinutesSeconds(pieces)) return;
        const TimeForm form{locale, Join(pieces)};
        // A form that writes what an earlier one writes, or the plain one, is
        // a repeat.
        const QStringList samples = SampleTexts(form);
        if (samples == plainTexts ||
            std::find(texts.begin(), texts.end(), samples) != texts.end()) {
            return;
        }
        forms.push_back(form);
        texts.push_back(samples);
    };
    add(own);
    add(shortWithSeconds);
    add(WithoutAmPm(shortWithSeconds));
    add(Split(QStringLiteral("HH:mm:ss")));
    forms.push_back(plain);
    return forms;
}

QStringList SampleTexts(const TimeForm& form) {
    // Morning and afternoon, midnight and noon, and every digit.
    static const QTime kTimes[] = {QTime(0, 0, 0),    QTime(1, 23, 45), QTime(6, 7, 8),
                                   QTime(9, 59, 59),  QTime(12, 0, 0),  QTime(13, 26, 48),
                                   QTime(17, 38, 29), QTime(23, 9, 10)};
    QStringList texts;
    for (const QTime& time : kTimes) texts << form.Text(time);
    return texts;
}

bool Drawable(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    qsizetype glyphs = 0;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        const QList<quint32> indexes = run.glyphIndexes();
        // Glyph 0 is the font's box for a character it lacks.
        if (std::find(indexes.begin(), indexes.end(), 0u) != indexes.end()) return false;
        glyphs += indexes.size();
    }
    return text.isEmpty() || glyphs > 0;
}

const TimeForm& FittingTimeForm(const std::vector<TimeForm>& forms, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    for (const TimeForm& form : forms) {
        const QStringList samples = SampleTexts(form);
        if (!std::all_of(samples.begin(), samples.end(),
                         [&font](const QString& text) { return Drawable(text, font); })) {
            continue;
        }
        // The width is the sum of the hours', minutes' and seconds' own, so
        // every hour with equal minutes and seconds finds the widest text.
        bool fits = true;
        for (int hour = 0; fits && hour < kHoursPerDay; ++hour) {
            for (int minute = 0; fits && minute < kMinutesPerHour; ++minute) {
                fits = metrics.horizontalAdvance(form.Text(QTime(hour, minute, minute))) <= width;
            }
        }
        if (fits) return form;
    }
    return forms.back();
}

Regional::Regional(char separator, const QString& timeFormat)
    : decimalSeparator(separator), timeForms{TimeForm{QLocale::c(), timeFormat}} {
    if (timeForms.front() != TimeForm{}) timeForms.push_back(TimeForm{});
}

Regional Regional::FromLocale(const QLocale& locale) {
    Regional regional;
    const QString point = locale.decimalPoint();
    if (point.size() == 1 && point.at(0).unicode() < 0x80) {
        regional.decimalSeparator = static_cast<char>(point.at(0).unicode());
    }
    regional.timeForms = TimeFormsOf(locale);
    return regional;
}

QString Regional::TimeText(DateTime value) const {
    return timeForms.front().Text(TimeOfDayOf(value));
}

QTime TimeOfDayOf(DateTime value) {
    double whole = 0;
    const double fraction = std::modf(value, &whole);
    auto ms = static_cast<int>(std::llround(std::fabs(fraction) * kMillisecondsPerDay));
    if (ms >= kMsPerDay) ms = static_cast<int>(kMsPerDay - 1);
    return QTime::fromMSecsSinceStartOfDay(ms);
}

}  // namespace tav
