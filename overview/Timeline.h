#pragma once
// The timeline of a preview: one lane per relay with a bar wherever a record
// holds the relay on, pulsing stretches striped, a line at now and a labelled
// time axis. One drawing for the schedule window and for the plan tool's
// pictures, onto any QPainter.

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "preview/Preview.h"

class QFontMetricsF;
class QPainter;

namespace tav::overview {

using preview::Ms;

struct TimelineData {
    Ms from = 0;
    Ms to = 0;
    std::optional<Ms> now;  // the line at now; none in a picture of a span
    std::array<std::vector<preview::Stretch>, kRelayCount> lanes;
    // Where a pass met a record it cannot run: nothing is known after it.
    std::optional<Ms> invalidAt;
    QString title;  // above the lanes; none when empty
};

// Places of the drawing inside its rectangle, for the widget's mouse and the tests.
struct TimelineGeometry {
    QRectF lanes;  // the area of the eight lanes, right of their labels
    double laneHeight = 0.0;
    double XAt(Ms t, Ms from, Ms to) const;
    QRectF Lane(int relayIndex) const;  // 0 = relay 1
};

inline constexpr double kLaneHeight = 24.0;  // pixels
inline constexpr double kLabelWidth = 62.0;
inline constexpr double kAxisHeight = 34.0;
inline constexpr double kTitleHeight = 22.0;

// The height a drawing needs for its lanes, axis and title.
double TimelineHeight(const TimelineData& data);
TimelineGeometry TimelineLayout(const QRectF& area, const TimelineData& data);

void PaintTimeline(QPainter& painter, const QRectF& area, const TimelineData& data);

// The ticks of the time axis: a step chosen so that labels stand at least
// `minSpacing` pixels apart over `width` pixels, and each tick's label.
struct AxisTick {
    Ms at = 0;
    QString label;  // empty for a tick without a label
    bool major = false;
};
std::vector<AxisTick> AxisTicks(Ms from, Ms to, double width, double minSpacing = 76.0);

// Whether the drawing shows a stop of the passes: a pass within the span met
// a record it cannot run.
bool TimelineShowsStop(const TimelineData& data);

// The legend of the drawing: a sample of a steady bar, a pulsing one, the
// line at now and, with `withStop`, the part after a stop, each with its
// meaning, in one row.
QSizeF LegendSize(const QFontMetricsF& metrics, bool withStop);
void PaintLegend(QPainter& painter, const QRectF& area, bool withStop);

// The bar colours, for readers of the pictures.
inline constexpr unsigned kOnColour = 0x2E9D3A;      // a relay held on
inline constexpr unsigned kPulseColour = 0xA9D8B0;   // pulsing: this with dark stripes
inline constexpr unsigned kStripeColour = 0x23792D;  // the stripes, and the outline of a short one
inline constexpr unsigned kNowColour = 0xD62728;     // the line at now

// Writes the drawing as SVG (".svg") or PNG (".png"), `width` pixels wide.
// Returns the error text, or nullopt when the file was written.
std::optional<std::string> WriteTimelinePicture(const std::filesystem::path& file,
                                                const TimelineData& data, int width = 1200);

}  // namespace tav::overview
