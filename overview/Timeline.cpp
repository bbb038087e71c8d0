#include "overview/Timeline.h"

#include <QColor>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#ifdef TAV_HAVE_SVG
#include <QSvgGenerator>
#endif
#include <algorithm>
#include <cmath>

#include "schedule/DateTime.h"
#include "schedule/Scheduler.h"

namespace tav::overview {
namespace {

constexpr Ms kSecond = 1'000;
constexpr Ms kMinute = 60 * kSecond;
constexpr Ms kHour = 60 * kMinute;
constexpr Ms kDay = 24 * kHour;
constexpr double kBarInset = 5.0;     // pixels between a bar and its lane's edges
constexpr double kStripePitch = 5.0;  // pixels between the stripes of a pulsing bar
// The width of a stripe along the bar's edge: a band 1.5 pixels across at 45 degrees.
constexpr double kStripeBase = 1.5 * 1.41421356;
constexpr double kTickLength = 5.0;
constexpr double kLeastPulsingWidth = 3.0;  // pixels: an outline on each side, pale between

DateTime ToDateTime(Ms t) {
    return preview::ClockValue(t);
}

QString DayLabel(Ms t) {
    static const char* const kNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    const DateTime value = ToDateTime(t);
    const std::optional<CivilDateTime> c = DecodeDateTime(value);
    const int weekday = DayOfWeek(value);
    if (!c || weekday < 1) return {};
    return QStringLiteral("%1 %2-%3")
        .arg(QLatin1String(kNames[weekday - 1]))
        .arg(c->month, 2, 10, QLatin1Char('0'))
        .arg(c->day, 2, 10, QLatin1Char('0'));
}

QString TimeLabel(Ms t, Ms step) {
    const std::optional<CivilDateTime> c = DecodeDateTime(ToDateTime(t));
    if (!c) return {};
    QString text = QStringLiteral("%1:%2")
                       .arg(c->hour, 2, 10, QLatin1Char('0'))
                       .arg(c->minute, 2, 10, QLatin1Char('0'));
    if (step < kMinute) text += QStringLiteral(":%1").arg(c->second, 2, 10, QLatin1Char('0'));
    return text;
}

Ms FloorTo(Ms t, Ms step) {
    const Ms q = t >= 0 ? t / step : -((-t + step - 1) / step);
    return q * step;
}

QColor Rgb(unsigned rgb) {
    return QColor::fromRgb(static_cast<QRgb>(rgb));
}

constexpr unsigned kStopColour = 0xFFE0E0;  // the part after a stop of the passes

// The stripes of a pulsing bar: bands leaning right, one every kStripePitch
// pixels, each cut to the bar itself. The cut is part of the geometry, not a
// clip of the painter, so every output (an SVG file carries no clip) draws the
// stripes inside the bar and nowhere else.
std::vector<QPolygonF> StripeShapes(const QRectF& bar) {
    std::vector<QPolygonF> stripes;
    const double h = bar.height();
    const QPolygonF outline(bar);
    for (double x = bar.left() - h; x < bar.right(); x += kStripePitch) {
        // A band kStripeBase wide along the edges, from the bottom edge at x up to the
        // top edge at x + h.
        const QPolygonF band({QPointF(x, bar.bottom()), QPointF(x + kStripeBase, bar.bottom()),
                              QPointF(x + kStripeBase + h, bar.top()), QPointF(x + h, bar.top())});
        QPolygonF inside = band.intersected(outline);
        if (inside.size() >= 3) stripes.push_back(std::move(inside));
    }
    return stripes;
}

// A bar of a lane: filled for a relay held on; pulsing, pale with dark
// stripes, or outlined where it is too narrow for stripes. Nothing of it
// lies outside `bar`.
void PaintBar(QPainter& painter, const QRectF& bar, bool pulsing) {
    const QColor on = Rgb(kOnColour);
    if (!pulsing) {
        painter.fillRect(bar, on);
        return;
    }
    painter.fillRect(bar, Rgb(kPulseColour));
    painter.save();
    if (bar.width() < 3 * kStripePitch) {
        // Too narrow for stripes: an outline keeps it apart from a steady bar,
        // its line inside the bar's edges.
        constexpr double kOutline = 1.0;
        painter.setPen(
            QPen(Rgb(kStripeColour), kOutline, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        const double inset = std::min(kOutline / 2, bar.width() / 2);
        painter.drawRect(bar.adjusted(inset, kOutline / 2, -inset, -kOutline / 2));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Rgb(kStripeColour));
        for (const QPolygonF& stripe : StripeShapes(bar)) painter.drawPolygon(stripe);
    }
    painter.restore();
}

// The past's ground, under the grid: greyed, the part the history does not
// tell paler and named. Its bars, grey, come with the others.
void PaintPast(QPainter& painter, const TimelineGeometry& g, const TimelineData& data,
               const QFontMetricsF& metrics) {
    if (!data.past) return;
    const Ms start = TimelineStart(data);
    const Ms now = data.now.value_or(data.from);
    const double x0 = g.XAt(start, start, data.to);
    const double x1 = g.XAt(now, start, data.to);
    painter.fillRect(QRectF(x0, g.lanes.top(), x1 - x0, g.lanes.height()), Rgb(kPastBackColour));
    if (data.past->keptFrom > start) {
        const double xk = g.XAt(data.past->keptFrom, start, data.to);
        const QRectF notKept(x0, g.lanes.top(), xk - x0, g.lanes.height());
        painter.fillRect(notKept, Rgb(kNotKeptColour));
        const QString text = QStringLiteral("not kept");
        if (notKept.width() > metrics.horizontalAdvance(text) + 8.0) {
            painter.setPen(QColor(0x80, 0x80, 0x80));
            painter.drawText(notKept, Qt::AlignCenter, text);
        }
    }
}

// The legend's entries: a sample of each drawing and what it stands for.
enum class LegendSample { Steady, Pulsing, Now, Past, Stop };
struct LegendEntry {
    LegendSample sample;
    const char* text;
};
constexpr LegendEntry kLegend[] = {
    {LegendSample::Steady, "relay on"},
    {LegendSample::Pulsing, "relay pulsing (toggle pattern; a short stretch outlined)"},
    {LegendSample::Now, "now"},
    {LegendSample::Past, "switched before now"},
    {LegendSample::Stop, "the passes stop: \"Fatal error in time data.\""},
};
constexpr double kSampleWidth = 34.0;
constexpr double kLegendGap = 18.0;

}  // namespace

double TimelineGeometry::XAt(Ms t, Ms from, Ms to) const {
    if (to <= from) return lanes.left();
    const double f =
        static_cast<double>(std::clamp(t, from, to) - from) / static_cast<double>(to - from);
    return lanes.left() + f * lanes.width();
}

QRectF TimelineGeometry::Lane(int relayIndex) const {
    return {lanes.left(), lanes.top() + relayIndex * laneHeight, lanes.width(), laneHeight};
}

Ms TimelineStart(const TimelineData& data) {
    return data.past ? std::min(data.past->from, data.from) : data.from;
}

QString LaneLabel(const TimelineData& data, int relayIndex) {
    return QString::fromStdString(RelayText(relayIndex + 1, data.names));
}

std::vector<QRectF> PastBars(const TimelineGeometry& g, const TimelineData& data, int relayIndex) {
    std::vector<QRectF> bars;
    if (!data.past || relayIndex < 0 || relayIndex >= kRelayCount) return bars;
    const Ms start = TimelineStart(data);
    const Ms end = data.now.value_or(data.from);
    const QRectF lane = g.Lane(relayIndex);
    for (const PastStretch& s : data.past->lanes[static_cast<std::size_t>(relayIndex)]) {
        if (s.end < start || s.begin > end) continue;
        const double x0 = g.XAt(std::max(s.begin, start), start, data.to);
        const double x1 = std::max(x0 + 1.0, g.XAt(std::min(s.end, end), start, data.to));
        bars.emplace_back(x0, lane.top() + kBarInset, x1 - x0, lane.height() - 2 * kBarInset);
    }
    return bars;
}

double TimelineHeight(const TimelineData& data) {
    return (data.title.isEmpty() ? 0.0 : kTitleHeight) + kRelayCount * kLaneHeight + kAxisHeight +
           4.0;
}

TimelineGeometry TimelineLayout(const QRectF& area, const TimelineData& data,
                                const QFontMetricsF* metrics) {
    TimelineGeometry g;
    double labelWidth = kLabelWidth;
    if (std::any_of(data.names.begin(), data.names.end(),
                    [](const std::string& name) { return !name.empty(); })) {
        const QFontMetricsF own(QGuiApplication::font());
        const QFontMetricsF& m = metrics != nullptr ? *metrics : own;
        for (int r = 0; r < kRelayCount; ++r) {
            labelWidth = std::max(labelWidth, m.horizontalAdvance(LaneLabel(data, r)) + 10.0);
        }
        labelWidth = std::min(labelWidth, std::max(kLabelWidth, area.width() / 3));
    }
    g.labelWidth = labelWidth;
    const double top = area.top() + (data.title.isEmpty() ? 4.0 : kTitleHeight);
    const double available = area.height() - (top - area.top()) - kAxisHeight;
    g.laneHeight = std::max(12.0, available / kRelayCount);
    g.lanes = QRectF(area.left() + labelWidth, top, std::max(1.0, area.width() - labelWidth - 12.0),
                     g.laneHeight * kRelayCount);
    return g;
}

std::vector<AxisTick> AxisTicks(Ms from, Ms to, double width, double minSpacing) {
    std::vector<AxisTick> ticks;
    if (to <= from || width <= 0.0) return ticks;
    static constexpr Ms kSteps[] = {
        kSecond,      5 * kSecond, 15 * kSecond, 30 * kSecond, kMinute,   5 * kMinute, 15 * kMinute,
        30 * kMinute, kHour,       2 * kHour,    3 * kHour,    6 * kHour, 12 * kHour,  kDay,
        2 * kDay,     7 * kDay,    14 * kDay,    28 * kDay,    91 * kDay, 364 * kDay};
    const double perMs = width / static_cast<double>(to - from);
    Ms step = kSteps[std::size(kSteps) - 1];
    for (const Ms s : kSteps) {
        if (static_cast<double>(s) * perMs >= minSpacing) {
            step = s;
            break;
        }
    }
    // Minor ticks between the labelled ones where there is room.
    Ms minor = step;
    for (const Ms s : kSteps) {
        if (s < step && step % s == 0 && static_cast<double>(s) * perMs >= 8.0) {
            minor = s;
            break;
        }
    }
    for (Ms t = FloorTo(from, minor); t <= to; t += minor) {
        if (t < from) continue;
        AxisTick tick;
        tick.at = t;
        if (t % step == 0) {
            tick.major = true;
            tick.label = step >= kDay || t % kDay == 0 ? DayLabel(t) : TimeLabel(t, step);
        }
        ticks.push_back(tick);
    }
    return ticks;
}

void PaintTimeline(QPainter& painter, const QRectF& area, const TimelineData& data) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillRect(area, Qt::white);
    const QFontMetricsF metrics(painter.font());
    const TimelineGeometry g = TimelineLayout(area, data, &metrics);
    const Ms start = TimelineStart(data);
    const QColor grid(0xDD, 0xDD, 0xDD);
    const QColor text(0x20, 0x20, 0x20);

    if (!data.title.isEmpty()) {
        painter.setPen(text);
        painter.drawText(QRectF(area.left() + 4.0, area.top(), area.width() - 8.0, kTitleHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, data.title);
    }

    // Lanes with their labels, and the axis's grid lines through them.
    for (int r = 0; r < kRelayCount; ++r) {
        const QRectF lane = g.Lane(r);
        painter.fillRect(lane, r % 2 == 0 ? QColor(0xF7, 0xF7, 0xF7) : QColor(Qt::white));
        painter.setPen(text);
        const double labelWidth = g.labelWidth - 8.0;
        painter.drawText(QRectF(area.left() + 4.0, lane.top(), labelWidth, lane.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(LaneLabel(data, r), Qt::ElideRight, labelWidth));
    }
    PaintPast(painter, g, data, metrics);
    const std::vector<AxisTick> ticks = AxisTicks(start, data.to, g.lanes.width());
    for (const AxisTick& tick : ticks) {
        const double x = g.XAt(tick.at, start, data.to);
        painter.setPen(tick.major ? grid.darker(115) : grid);
        painter.drawLine(QPointF(x, g.lanes.top()), QPointF(x, g.lanes.bottom()));
    }

    // The bars: the past's, then the records'.
    for (int r = 0; r < kRelayCount; ++r) {
        for (const QRectF& bar : PastBars(g, data, r)) painter.fillRect(bar, Rgb(kPastColour));
    }
    for (int r = 0; r < kRelayCount; ++r) {
        const QRectF lane = g.Lane(r);
        for (const preview::Stretch& s : data.lanes[static_cast<std::size_t>(r)]) {
            if (s.end < data.from || s.begin > data.to) continue;
            const double x0 = g.XAt(std::max(s.begin, data.from), start, data.to);
            // At least a pixel wide, so a short stretch still shows; a pulsing
            // one wide enough for its outline with some pale between.
            const double least = s.pulsing ? kLeastPulsingWidth : 1.0;
            const double x1 = std::max(x0 + least, g.XAt(s.end, start, data.to));
            const QRectF bar(x0, lane.top() + kBarInset, x1 - x0, lane.height() - 2 * kBarInset);
            PaintBar(painter, bar, s.pulsing);
        }
    }

    if (TimelineShowsStop(data)) {
        const double x = g.XAt(*data.invalidAt, start, data.to);
        const QRectF rest(x, g.lanes.top(), g.lanes.right() - x, g.lanes.height());
        painter.fillRect(rest, Rgb(kStopColour));
        painter.setPen(Rgb(kNowColour));
        painter.drawText(
            rest.adjusted(4, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter,
            QString::fromUtf8(kFatalText.data(), static_cast<qsizetype>(kFatalText.size())));
    }

    // The frame, the axis with its labels, and the line at now.
    painter.setPen(QColor(0x90, 0x90, 0x90));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(g.lanes);
    double lastRight = -1e9;
    for (const AxisTick& tick : ticks) {
        const double x = g.XAt(tick.at, start, data.to);
        painter.setPen(text);
        painter.drawLine(QPointF(x, g.lanes.bottom()),
                         QPointF(x, g.lanes.bottom() + (tick.major ? kTickLength : 2.0)));
        if (tick.label.isEmpty()) continue;
        const double w = metrics.horizontalAdvance(tick.label);
        const double left = std::clamp(x - w / 2, area.left(), area.right() - w);
        if (left < lastRight + 4.0) continue;
        painter.drawText(QPointF(left, g.lanes.bottom() + kTickLength + metrics.ascent() + 2.0),
                         tick.label);
        lastRight = left + w;
    }
    if (data.now && *data.now >= start && *data.now <= data.to) {
        const double x = g.XAt(*data.now, start, data.to);
        painter.setPen(QPen(Rgb(kNowColour), 2.0));
        painter.drawLine(QPointF(x, g.lanes.top() - 3.0), QPointF(x, g.lanes.bottom() + 3.0));
        painter.setPen(Rgb(kNowColour));
        painter.drawText(QPointF(x + 3.0, g.lanes.bottom() + kTickLength + 2.0 * metrics.height()),
                         QStringLiteral("now"));
    }
    painter.restore();
}

bool TimelineShowsStop(const TimelineData& data) {
    return data.invalidAt && *data.invalidAt <= data.to;
}

QSizeF LegendSize(const QFontMetricsF& metrics, bool withStop, bool withPast) {
    double width = 0.0;
    for (const LegendEntry& entry : kLegend) {
        if (entry.sample == LegendSample::Stop && !withStop) continue;
        if (entry.sample == LegendSample::Past && !withPast) continue;
        if (width > 0.0) width += kLegendGap;
        width += kSampleWidth + 6.0 + metrics.horizontalAdvance(QString::fromUtf8(entry.text));
    }
    return {width, std::max(kLaneHeight - 6.0, metrics.height() + 4.0)};
}

void PaintLegend(QPainter& painter, const QRectF& area, bool withStop, bool withPast) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QFontMetricsF metrics(painter.font());
    const QColor text = painter.pen().color();
    double x = area.left();
    const double h = std::min(area.height(), kLaneHeight) - 2 * kBarInset + 4.0;
    const double top = area.center().y() - h / 2;
    for (const LegendEntry& entry : kLegend) {
        if (entry.sample == LegendSample::Stop && !withStop) continue;
        if (entry.sample == LegendSample::Past && !withPast) continue;
        const QRectF sample(x, top, kSampleWidth, h);
        switch (entry.sample) {
            case LegendSample::Steady:
                PaintBar(painter, sample, false);
                break;
            case LegendSample::Pulsing:
                PaintBar(painter, sample.adjusted(0, 0, -12.0, 0), true);
                PaintBar(painter, QRectF(sample.right() - 8.0, top, 6.0, h), true);
                break;
            case LegendSample::Now:
                painter.setPen(QPen(Rgb(kNowColour), 2.0));
                painter.drawLine(QPointF(sample.center().x(), sample.top() - 2.0),
                                 QPointF(sample.center().x(), sample.bottom() + 2.0));
                break;
            case LegendSample::Past:
                painter.fillRect(sample, Rgb(kPastBackColour));
                painter.fillRect(sample.adjusted(6.0, 2.0, -6.0, -2.0), Rgb(kPastColour));
                break;
            case LegendSample::Stop:
                painter.fillRect(sample, Rgb(kStopColour));
                break;
        }
        const QString label = QString::fromUtf8(entry.text);
        painter.setPen(entry.sample == LegendSample::Stop ? Rgb(kNowColour) : text);
        const double labelLeft = sample.right() + 6.0;
        painter.drawText(
            QRectF(labelLeft, area.top(), metrics.horizontalAdvance(label) + 2.0, area.height()),
            Qt::AlignLeft | Qt::AlignVCenter, label);
        x = labelLeft + metrics.horizontalAdvance(label) + kLegendGap;
    }
    painter.restore();
}

std::optional<std::string> WriteTimelinePicture(const std::filesystem::path& file,
                                                const TimelineData& data, int width) {
    const std::string extension = file.extension().string();
    const QString name = QString::fromStdString(file.string());
    const int height = static_cast<int>(std::ceil(TimelineHeight(data)));
    const QRectF area(0, 0, width, height);
    if (extension == ".svg") {
#ifndef TAV_HAVE_SVG
        return "this build writes no SVG pictures (its Qt has no SVG module); write a .png: " +
               file.string();
#else
        // The generator does not say whether the file could be opened; try it first.
        QFile probe(name);
        if (!probe.open(QIODevice::WriteOnly)) {
            return "cannot write " + file.string() + ": " + probe.errorString().toStdString();
        }
        probe.close();
        QSvgGenerator svg;
        svg.setFileName(name);
        svg.setSize(QSize(width, height));
        svg.setViewBox(area);
        svg.setTitle(QStringLiteral("TAV4100 Schedule"));
        QPainter painter;
        if (!painter.begin(&svg)) return "cannot write " + file.string();
        PaintTimeline(painter, area, data);
        painter.end();
        if (QFile(name).size() == 0) return "cannot write " + file.string();
        return std::nullopt;
#endif
    }
    if (extension == ".png") {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        PaintTimeline(painter, area, data);
        painter.end();
        if (!image.save(name, "PNG")) return "cannot write " + file.string();
        return std::nullopt;
    }
    return "the picture must be a .svg or .png file: " + file.string();
}

}  // namespace tav::overview
