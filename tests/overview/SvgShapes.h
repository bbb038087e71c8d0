#pragma once
// The shapes of an SVG file as Qt's SVG generator writes them (rect, line,
// polyline, polygon and paths of straight segments inside groups that carry
// the fill, the stroke and a matrix), with their points in picture
// coordinates, and the check that the stripes of every pulsing bar lie inside
// that bar.

#include <QColor>
#include <QDomDocument>
#include <QFile>
#include <QPointF>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QTransform>
#include <vector>

#include "overview/Timeline.h"

namespace tav::test {

struct SvgShape {
    QString tag;
    QString fill;    // "#rrggbb" or "none"
    QString stroke;  // "#rrggbb" or "none"
    double strokeWidth = 0.0;
    std::vector<QPointF> points;
    QRectF rect;         // of a rect element
    bool parsed = true;  // false: a path with curves or other commands
};

inline QTransform SvgMatrix(const QString& text) {
    static const QRegularExpression matrix(QStringLiteral(R"(matrix\(([^)]*)\))"));
    const QRegularExpressionMatch m = matrix.match(text);
    if (!m.hasMatch()) return {};
    const QStringList v =
        m.captured(1).split(QRegularExpression(QStringLiteral("[ ,]+")), Qt::SkipEmptyParts);
    if (v.size() != 6) return {};
    return QTransform(v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble(),
                      v[4].toDouble(), v[5].toDouble());
}

inline std::vector<QPointF> SvgPoints(const QString& text) {
    std::vector<QPointF> points;
    const QStringList v =
        text.split(QRegularExpression(QStringLiteral("[ ,]+")), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i + 1 < v.size(); i += 2) {
        points.emplace_back(v[i].toDouble(), v[i + 1].toDouble());
    }
    return points;
}

// A path of M, L and Z commands, absolute; anything else leaves `ok` false.
inline std::vector<QPointF> SvgPathPoints(const QString& d, bool& ok) {
    ok = true;
    std::vector<QPointF> points;
    static const QRegularExpression token(QStringLiteral(R"([A-Za-z]|-?[0-9.]+(?:[eE]-?[0-9]+)?)"));
    std::vector<double> numbers;
    auto it = token.globalMatch(d);
    while (it.hasNext()) {
        const QString t = it.next().captured(0);
        if (t.front().isLetter()) {
            if (t != QLatin1String("M") && t != QLatin1String("L") && t != QLatin1String("Z") &&
                t != QLatin1String("z")) {
                ok = false;
            }
            continue;
        }
        numbers.push_back(t.toDouble());
        if (numbers.size() == 2) {
            points.emplace_back(numbers[0], numbers[1]);
            numbers.clear();
        }
    }
    if (!numbers.empty()) ok = false;
    return points;
}

inline std::vector<SvgShape> ReadSvgShapes(const QString& file) {
    std::vector<SvgShape> shapes;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) return shapes;
    QDomDocument doc;
    if (!doc.setContent(&in)) return shapes;
    const QDomNodeList groups = doc.elementsByTagName(QStringLiteral("g"));
    for (int i = 0; i < groups.size(); ++i) {
        const QDomElement g = groups.at(i).toElement();
        const QTransform matrix = SvgMatrix(g.attribute(QStringLiteral("transform")));
        for (QDomElement e = g.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
            SvgShape s;
            s.tag = e.tagName();
            const auto inherited = [&](const char* name, const char* otherwise) {
                const QString key = QString::fromLatin1(name);
                if (e.hasAttribute(key)) return e.attribute(key);
                return g.attribute(key, QString::fromLatin1(otherwise));
            };
            s.fill = inherited("fill", "black").toLower();
            s.stroke = inherited("stroke", "none").toLower();
            s.strokeWidth = inherited("stroke-width", "1").toDouble();
            if (s.tag == QLatin1String("rect")) {
                const QRectF r(e.attribute(QStringLiteral("x")).toDouble(),
                               e.attribute(QStringLiteral("y")).toDouble(),
                               e.attribute(QStringLiteral("width")).toDouble(),
                               e.attribute(QStringLiteral("height")).toDouble());
                s.rect = matrix.mapRect(r);
                s.points = {s.rect.topLeft(), s.rect.topRight(), s.rect.bottomRight(),
                            s.rect.bottomLeft()};
            } else if (s.tag == QLatin1String("polyline") || s.tag == QLatin1String("polygon")) {
                s.points = SvgPoints(e.attribute(QStringLiteral("points")));
            } else if (s.tag == QLatin1String("line")) {
                s.points = {QPointF(e.attribute(QStringLiteral("x1")).toDouble(),
                                    e.attribute(QStringLiteral("y1")).toDouble()),
                            QPointF(e.attribute(QStringLiteral("x2")).toDouble(),
                                    e.attribute(QStringLiteral("y2")).toDouble())};
            } else if (s.tag == QLatin1String("path")) {
                s.points = SvgPathPoints(e.attribute(QStringLiteral("d")), s.parsed);
            } else {
                continue;  // text, images
            }
            if (s.tag != QLatin1String("rect")) {
                for (QPointF& p : s.points) p = matrix.map(p);
            }
            shapes.push_back(std::move(s));
        }
    }
    return shapes;
}

// What the stripe check found: the pulsing bars, the stripes inside each,
// and every stripe (or outline) that lies, even in part, outside all of them.
struct StripeCheck {
    std::vector<QRectF> bars;
    std::vector<int> stripesIn;  // per bar
    int stripes = 0;
    QStringList outside;
};

inline StripeCheck CheckStripes(const std::vector<SvgShape>& shapes) {
    const QString pale = QColor::fromRgb(static_cast<QRgb>(overview::kPulseColour)).name();
    const QString dark = QColor::fromRgb(static_cast<QRgb>(overview::kStripeColour)).name();
    StripeCheck check;
    for (const SvgShape& s : shapes) {
        if (s.tag == QLatin1String("rect") && s.fill == pale) check.bars.push_back(s.rect);
    }
    check.stripesIn.assign(check.bars.size(), 0);
    // The coordinates are written with six significant digits.
    constexpr double kSlack = 0.01;
    for (const SvgShape& s : shapes) {
        const bool filled = s.fill == dark;
        const bool stroked = s.stroke == dark;
        if (!filled && !stroked) continue;
        ++check.stripes;
        // A stroke reaches half its width beyond its points.
        const double reach = (stroked ? s.strokeWidth / 2 : 0.0) - kSlack;
        int home = -1;
        for (std::size_t b = 0; b < check.bars.size() && home < 0 && s.parsed && !s.points.empty();
             ++b) {
            const QRectF inner = check.bars[b].adjusted(reach, reach, -reach, -reach);
            bool all = true;
            for (const QPointF& p : s.points) {
                all = all && p.x() >= inner.left() && p.x() <= inner.right() &&
                      p.y() >= inner.top() && p.y() <= inner.bottom();
            }
            if (all) home = static_cast<int>(b);
        }
        if (home >= 0) {
            ++check.stripesIn[static_cast<std::size_t>(home)];
            continue;
        }
        QString where;
        for (const QPointF& p : s.points) where += QStringLiteral(" %1,%2").arg(p.x()).arg(p.y());
        check.outside << s.tag + where;
    }
    return check;
}

// Empty when every bar is striped over its whole length (a stripe each
// `pitch` pixels), or outlined when it is shorter than three stripes; else
// which bar is not.
inline QString StripeGaps(const StripeCheck& check, double pitch = 5.0) {
    for (std::size_t b = 0; b < check.bars.size(); ++b) {
        const double width = check.bars[b].width();
        const int least = width < 3 * pitch ? 1 : static_cast<int>(width / pitch) - 1;
        if (check.stripesIn[b] < least) {
            return QStringLiteral("bar %1 at x %2, %3 wide: %4 stripes")
                .arg(b)
                .arg(check.bars[b].left())
                .arg(width)
                .arg(check.stripesIn[b]);
        }
    }
    return {};
}

}  // namespace tav::test
