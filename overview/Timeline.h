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

#include "names/RelayNames.h"
#include "preview/Preview.h"

class QFontMetricsF;
class QPainter;

namespace tav::overview {

using preview::Ms;

// A stretch of the past in which a relay was on, as it was written to the port.
struct PastStretch {
    Ms begin = 0;
    Ms end = 0;
    friend bool operator==(const PastStretch&, const PastStretch&) = default;
};

// What was switched before now, from the switch history: drawn left of the
// line at now, greyed, apart from what the records will do.
struct TimelinePast {
    Ms from = 0;  // the drawing begins here
    // The history tells nothing before this (the program had not started, or
    // its bound dropped it): drawn as not kept. From `from` when it tells all.
    Ms keptFrom = 0;
    std::array<std::vector<PastStretch>, kRelayCount> lanes;
};

struct TimelineData {
    // The span of the lanes: what the records will do. With a past the
    // drawing begins at its start instead, and `from` is now.
    Ms from = 0;
    Ms to = 0;
    std::optional<Ms> now;  // the line at now; none in a picture of a span
    std::array<std::vector<preview::Stretch>, kRelayCount> lanes;
    // Where a pass met a record it cannot run: nothing is known after it.
    std::optional<Ms> invalidAt;
    QString title;     // above the lanes; none when empty
    RelayNames names;  // the lanes' labels name the relays (RelayText)
    std::optional<TimelinePast> past;
};

// Where the drawing begins: the past's start, or `from`.
Ms TimelineStart(const TimelineData& data);

inline constexpr double kLaneHeight = 24.0;  // pixels
inline constexpr double kLabelWidth = 62.0;  // the labels' column without names

// Places of the drawing inside its rectangle, for the widget's mouse and the tests.
struct TimelineGeometry {
    QRectF lanes;  // the area of the eight lanes, right of their labels
    double laneHeight = 0.0;
    double labelWidth = kLabelWidth;  // the labels' column, left of the lanes
    double XAt(Ms t, Ms from, Ms to) const;
    QRectF Lane(int relayIndex) const;  // 0 = relay 1
};

inline constexpr double kAxisHeight = 34.0;
inline constexpr double kTitleHeight = 22.0;

// The height a drawing needs for its lanes, axis and title.
double TimelineHeight(const TimelineData& data);
// With names, the labels' column is as wide as the longest label in
// `metrics` (the application's font without), up to a third of the area;
// a longer label is cut with an ellipsis.
TimelineGeometry TimelineLayout(const QRectF& area, const TimelineData& data,
                                const QFontMetricsF* metrics = nullptr);
// The label of lane `relayIndex` (0 = relay 1): RelayText.
QString LaneLabel(const TimelineData& data, int relayIndex);
// The past's bars of lane `relayIndex`, as drawn.
std::vector<QRectF> PastBars(const TimelineGeometry& g, const TimelineData& data, int relayIndex);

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
// With `withPast`, the past's bar too.
QSizeF LegendSize(const QFontMetricsF& metrics, bool withStop, bool withPast = false);
void PaintLegend(QPainter& painter, const QRectF& area, bool withStop, bool withPast = false);

// The bar colours, for readers of the pictures.
inline constexpr unsigned kOnColour = 0x2E9D3A;      // a relay held on
inline constexpr unsigned kPulseColour = 0xA9D8B0;   // pulsing: this with dark stripes
inline constexpr unsigned kStripeColour = 0x23792D;  // the stripes, and the outline of a short one
inline constexpr unsigned kNowColour = 0xD62728;     // the line at now
inline constexpr unsigned kPastColour = 0x8C8C8C;    // a relay switched on before now
inline constexpr unsigned kPastBackColour = 0xE6E6E6;  // behind the past
inline constexpr unsigned kNotKeptColour = 0xF6F6F6;   // the past the history does not tell

// Writes the drawing as SVG (".svg") or PNG (".png"), `width` pixels wide.
// Returns the error text, or nullopt when the file was written.
std::optional<std::string> WriteTimelinePicture(const std::filesystem::path& file,
                                                const TimelineData& data, int width = 1200);

}  // namespace tav::overview
