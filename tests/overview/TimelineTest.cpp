// The timeline drawing: its axis, and the pictures written and read back.

#ifdef TAV_HAVE_SVG
#include <QDomDocument>
#include <QSvgRenderer>
#endif
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "overview/Timeline.h"
#include "schedule/DateTime.h"
#ifdef TAV_HAVE_SVG
#include "tests/overview/SvgShapes.h"
#endif

using namespace tav;
using namespace tav::overview;

namespace {

constexpr Ms kHour = 3'600'000;
constexpr Ms kDay = 24 * kHour;

Ms MsAt(int year, int month, int day, int hour, int minute = 0) {
    const double value = *EncodeDateTime({year, month, day, 0, 0, 0, 0});
    return static_cast<Ms>(value) * kDay + (hour * 60 + minute) * 60'000;
}

// 24 December 2003 18:00 to 25 December 06:00: relay 3 steady, relay 8 pulsing.
TimelineData Fixture() {
    TimelineData data;
    data.from = MsAt(2003, 12, 24, 12);
    data.to = data.from + kDay;
    data.lanes[2] = {{MsAt(2003, 12, 24, 18), MsAt(2003, 12, 25, 6), 0, false, false}};
    data.lanes[7] = {{MsAt(2003, 12, 24, 20), data.to, 1, true, true}};
    data.title = QStringLiteral("fixture");
    return data;
}

QColor Colour(unsigned rgb) {
    return QColor::fromRgb(static_cast<QRgb>(rgb));
}

}  // namespace

class TimelineTest : public QObject {
    Q_OBJECT
private slots:
    void axisTicks_data();
    void axisTicks();
    void pngHasTheBarsWhereTheLanesSay();
    void svgReadsBackWithTheBarsAndLabels();
    void svgStripesStayInsideTheirBars();
    void pictureErrors();
};

void TimelineTest::axisTicks_data() {
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QString>("firstLabel");
    QTest::addColumn<QString>("midnightLabel");
    QTest::addColumn<qint64>("labelStep");
    // 24 December 2003 is a Wednesday. Over 900 pixels, labels stand at least 76 apart.
    QTest::newRow("a day") << qint64{MsAt(2003, 12, 24, 12, 10)} << qint64{kDay}
                           << QStringLiteral("15:00") << QStringLiteral("Thu 12-25")
                           << qint64{3 * kHour};
    QTest::newRow("a week") << qint64{MsAt(2003, 12, 24, 12, 10)} << qint64{7 * kDay}
                            << QStringLiteral("Thu 12-25") << QStringLiteral("Thu 12-25")
                            << qint64{kDay};
    QTest::newRow("an hour") << qint64{MsAt(2003, 12, 24, 23, 30)} << qint64{kHour}
                             << QStringLiteral("23:30") << QStringLiteral("Thu 12-25")
                             << qint64{15 * 60'000};
}

void TimelineTest::axisTicks() {
    QFETCH(qint64, from);
    QFETCH(qint64, length);
    QFETCH(QString, firstLabel);
    QFETCH(QString, midnightLabel);
    QFETCH(qint64, labelStep);
    const std::vector<AxisTick> ticks = AxisTicks(from, from + length, 900.0);
    std::vector<AxisTick> labelled;
    for (const AxisTick& t : ticks) {
        QVERIFY(t.at >= from && t.at <= from + length);
        if (!t.label.isEmpty()) labelled.push_back(t);
    }
    QVERIFY(labelled.size() >= 2);
    QCOMPARE(labelled.front().label, firstLabel);
    QCOMPARE(labelled[1].at - labelled[0].at, labelStep);
    bool sawMidnight = false;
    for (const AxisTick& t : labelled) {
        if (t.at == MsAt(2003, 12, 25, 0)) {
            QCOMPARE(t.label, midnightLabel);
            sawMidnight = true;
        }
    }
    QVERIFY(sawMidnight);
}

void TimelineTest::pngHasTheBarsWhereTheLanesSay() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plan.png"));
    const TimelineData data = Fixture();
    constexpr int kWidth = 1000;
    const auto error = WriteTimelinePicture(file.toStdString(), data, kWidth);
    QVERIFY2(!error, error ? error->c_str() : "");
    QImage image(file);
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), kWidth);
    QCOMPARE(image.height(), static_cast<int>(std::ceil(TimelineHeight(data))));

    const TimelineGeometry g = TimelineLayout(QRectF(0, 0, image.width(), image.height()), data);
    const auto pixel = [&](int relayIndex, Ms t) {
        const QRectF lane = g.Lane(relayIndex);
        return image.pixelColor(static_cast<int>(g.XAt(t, data.from, data.to)),
                                static_cast<int>(lane.center().y()));
    };
    QCOMPARE(pixel(2, MsAt(2003, 12, 25, 0)), Colour(kOnColour));    // inside the bar
    QVERIFY(pixel(2, MsAt(2003, 12, 24, 15)) != Colour(kOnColour));  // before it
    QVERIFY(pixel(2, MsAt(2003, 12, 25, 8)) != Colour(kOnColour));   // after it
    QVERIFY(pixel(0, MsAt(2003, 12, 25, 0)) != Colour(kOnColour));   // an empty lane
    // The pulsing bar is its pale colour with stripes, not the steady colour.
    int pale = 0;
    int steady = 0;
    const QRectF lane8 = g.Lane(7);
    for (Ms t = MsAt(2003, 12, 24, 21); t < MsAt(2003, 12, 25, 9); t += kHour / 6) {
        const QColor c = image.pixelColor(static_cast<int>(g.XAt(t, data.from, data.to)),
                                          static_cast<int>(lane8.center().y()));
        pale += c == Colour(kPulseColour);
        steady += c == Colour(kOnColour);
    }
    QVERIFY(pale > 0);
    QCOMPARE(steady, 0);
}

void TimelineTest::svgReadsBackWithTheBarsAndLabels() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plan.svg"));
    const auto error = WriteTimelinePicture(file.toStdString(), Fixture());
#ifndef TAV_HAVE_SVG
    // A build whose Qt has no SVG module refuses the picture and says why.
    QVERIFY(error && error->find("no SVG module") != std::string::npos);
    QVERIFY(!QFile::exists(file));
#else
    QVERIFY2(!error, error ? error->c_str() : "");
    QSvgRenderer renderer(file);
    QVERIFY(renderer.isValid());
    QCOMPARE(renderer.viewBoxF().width(), 1200.0);

    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QDomDocument doc;
    QVERIFY(doc.setContent(&in));
    const QString text = doc.toString();
    for (int r = 1; r <= 8; ++r) QVERIFY(text.contains(QStringLiteral("Relay %1").arg(r)));
    QVERIFY(text.contains(QStringLiteral("Thu 12-25")));
    QVERIFY(text.contains(QStringLiteral("fixture")));
    // The steady bar is a filled shape in the bar colour; the pulsing one adds its pale colour.
    const QString on = Colour(kOnColour).name();
    const QString pulse = Colour(kPulseColour).name();
    int onFills = 0;
    int pulseFills = 0;
    const QDomNodeList groups = doc.elementsByTagName(QStringLiteral("g"));
    for (int i = 0; i < groups.size(); ++i) {
        const QString fill = groups.at(i).toElement().attribute(QStringLiteral("fill"));
        const bool hasShape = !groups.at(i).firstChildElement(QStringLiteral("path")).isNull() ||
                              !groups.at(i).firstChildElement(QStringLiteral("rect")).isNull();
        onFills += hasShape && fill == on;
        pulseFills += hasShape && fill == pulse;
    }
    QCOMPARE(onFills, 1);
    QCOMPARE(pulseFills, 1);
#endif
}

void TimelineTest::svgStripesStayInsideTheirBars() {
#ifndef TAV_HAVE_SVG
    QSKIP("this build's Qt has no SVG module");
#else
    // Pulsing bars that end inside the span on both sides, one that runs to
    // its end, and one too short for stripes (outlined).
    TimelineData data = Fixture();
    data.lanes[4] = {{MsAt(2003, 12, 24, 14), MsAt(2003, 12, 24, 16), 2, true, false},
                     {MsAt(2003, 12, 25, 1), MsAt(2003, 12, 25, 1, 20), 3, true, false}};
    data.lanes[5] = {{MsAt(2003, 12, 24, 15), MsAt(2003, 12, 24, 15, 2), 4, true, false}};
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plan.svg"));
    const auto error = WriteTimelinePicture(file.toStdString(), data);
    QVERIFY2(!error, error ? error->c_str() : "");

    const test::StripeCheck check = test::CheckStripes(test::ReadSvgShapes(file));
    QVERIFY2(check.outside.isEmpty(), qPrintable(check.outside.mid(0, 5).join('\n')));
    QCOMPARE(check.bars.size(), 4u);
    // Striped over their whole length, or outlined when short.
    const QString gaps = test::StripeGaps(check);
    QVERIFY2(gaps.isEmpty(), qPrintable(gaps));
#endif
}

void TimelineTest::pictureErrors() {
    QTemporaryDir dir;
    const auto wrongKind = WriteTimelinePicture(dir.filePath("plan.gif").toStdString(), Fixture());
    QVERIFY(wrongKind && wrongKind->find(".svg or .png") != std::string::npos);
#ifdef TAV_HAVE_SVG
    const auto names = {"missing/plan.svg", "missing/plan.png"};
#else
    const auto names = {"missing/plan.png"};
#endif
    for (const char* name : names) {
        const auto error = WriteTimelinePicture(dir.filePath(name).toStdString(), Fixture());
        QVERIFY2(error.has_value(), name);
        QVERIFY(error->find("cannot write") != std::string::npos);
    }
}

QTEST_MAIN(TimelineTest)
#include "TimelineTest.moc"
