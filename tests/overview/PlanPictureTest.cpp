// tav4100-plan --picture: the lanes of a span written as PNG and SVG by the
// tool itself, and read back.

#include <QFile>
#include <QImage>
#include <QProcess>
#ifdef TAV_HAVE_SVG
#include <QSvgRenderer>
#endif
#include <QTemporaryDir>
#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#endif

#include "overview/Schedule.h"
#include "overview/Timeline.h"
#include "schedule/DateTime.h"
#ifdef TAV_HAVE_SVG
#include <QDomDocument>

#include "tests/overview/SvgShapes.h"
#endif

using namespace tav;
using namespace tav::overview;

namespace {

const QString kWeekly = QStringLiteral(TAV_EXAMPLES_DIR "/weekly-schedule.kmf");

Ms MsAt(int year, int month, int day, int hour, int minute = 0) {
    const double date = *EncodeDateTime({year, month, day, 0, 0, 0, 0});
    return static_cast<Ms>(date) * kDayMs + (hour * 60 + minute) * 60'000;
}

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Whether this test runs under Wine, whose ntdll has an export of its own.
bool UnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

Outcome RunOnce(const QStringList& args) {
    QProcess plan;
    plan.start(QStringLiteral(TAV_PLAN_PROGRAM), args);
    Outcome o;
    if (!plan.waitForFinished(60'000)) return o;
    o.exitCode = plan.exitStatus() == QProcess::NormalExit ? plan.exitCode() : -1;
    o.out = QString::fromLocal8Bit(plan.readAllStandardOutput());
    o.err = QString::fromLocal8Bit(plan.readAllStandardError());
    return o;
}

Outcome RunPlan(const QStringList& args) {
    // Under load Wine now and then fails to start a program at all ("failed to
    // map the shared user data"): it ends abnormally having said nothing.
    // Only that is tried again, and only under Wine; the tool's own failures
    // always count.
    Outcome o = RunOnce(args);
    for (int attempt = 2;
         attempt <= 3 && UnderWine() && o.exitCode == -1 && o.out.isEmpty() && o.err.isEmpty();
         ++attempt) {
        qWarning("Wine did not start %s; attempt %d of 3", TAV_PLAN_PROGRAM, attempt);
        o = RunOnce(args);
    }
    return o;
}

QStringList Week(const QString& picture) {
    return {kWeekly,     "--from", "2024-12-23 00:00:00", "--to", "2024-12-30 00:00:00",
            "--picture", picture};
}

}  // namespace

class PlanPictureTest : public QObject {
    Q_OBJECT
private slots:
    void pngShowsTheWeek();
    void svgReadsBack();
    void namedLanesReadBack();
    void errors_data();
    void errors();
};

void PlanPictureTest::pngShowsTheWeek() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("week.png"));
    const Outcome o = RunPlan(Week(file));
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QCOMPARE(o.out, QString());  // the picture replaces the printed passes
    const QImage image(file);
    QVERIFY(!image.isNull());

    // The layout of a drawing with a title, as the tool draws it.
    TimelineData data;
    data.from = MsAt(2024, 12, 23, 0);
    data.to = MsAt(2024, 12, 30, 0);
    data.title = QStringLiteral("title");
    QCOMPARE(image.height(), static_cast<int>(std::ceil(TimelineHeight(data))));
    const TimelineGeometry g = TimelineLayout(QRectF(0, 0, image.width(), image.height()), data);
    const auto colour = [&](int relay, Ms t) {
        return image
                   .pixelColor(static_cast<int>(g.XAt(t, data.from, data.to)),
                               static_cast<int>(g.Lane(relay - 1).center().y()))
                   .rgb() &
               0xFFFFFF;
    };
    // Porch light, Monday evening; heater, Saturday morning; neither at 03:00.
    QCOMPARE(colour(1, MsAt(2024, 12, 23, 20)), kOnColour);
    QCOMPARE(colour(3, MsAt(2024, 12, 28, 10, 30)), kOnColour);
    QVERIFY(colour(1, MsAt(2024, 12, 24, 3)) != kOnColour);
    QVERIFY(colour(3, MsAt(2024, 12, 27, 10, 30)) != kOnColour);
    // Holiday lights pulse from the 24th 16:00 to the 26th 23:00: pale with
    // stripes, never the steady colour.
    int pale = 0;
    for (Ms t = MsAt(2024, 12, 24, 18); t < MsAt(2024, 12, 26, 20); t += kHourMs) {
        QVERIFY(colour(4, t) != kOnColour);
        pale += colour(4, t) == kPulseColour;
    }
    QVERIFY(pale > 10);
    QVERIFY(colour(4, MsAt(2024, 12, 27, 12)) != kPulseColour);
    // Relays 5 to 8 have no records.
    for (Ms t = data.from; t < data.to; t += kHourMs) QVERIFY(colour(6, t) != kOnColour);
}

void PlanPictureTest::svgReadsBack() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("week.svg"));
    const Outcome o = RunPlan(Week(file));
#ifndef TAV_HAVE_SVG
    // A build whose Qt has no SVG module refuses the picture and says why.
    QCOMPARE(o.exitCode, 2);
    QVERIFY2(o.err.contains(QStringLiteral("no SVG module")), qPrintable(o.err));
    QVERIFY(!QFile::exists(file));
#else
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QSvgRenderer renderer(file);
    QVERIFY(renderer.isValid());
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const QString svg = QString::fromUtf8(in.readAll());
    QVERIFY(svg.contains(QStringLiteral("weekly-schedule.kmf: 2024-12-23 00:00:00.000")));
    QVERIFY(svg.contains(QStringLiteral("Relay 8")));
    QVERIFY(svg.contains(QStringLiteral("Tue 12-24")));
    QVERIFY(svg.contains(QColor::fromRgb(kOnColour).name()));
    QVERIFY(svg.contains(QColor::fromRgb(kPulseColour).name()));
    // The pulsing bars (the holiday lights' ends inside the week on both
    // sides): their stripes stop at their ends, as in the PNG, and run their
    // whole length.
    const test::StripeCheck stripes = test::CheckStripes(test::ReadSvgShapes(file));
    QVERIFY2(stripes.outside.isEmpty(), qPrintable(stripes.outside.mid(0, 5).join('\n')));
    QVERIFY(!stripes.bars.empty());
    const QString gaps = test::StripeGaps(stripes);
    QVERIFY2(gaps.isEmpty(), qPrintable(gaps));
#endif
}

// Names are text the user typed: in the SVG they are escaped text, and the
// file parses back as XML with each lane's label whole.
void PlanPictureTest::namedLanesReadBack() {
#ifndef TAV_HAVE_SVG
    QSKIP("this build's Qt writes no SVG");
#else
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("named.svg"));
    const QString porch = QStringLiteral("Porch <light> & \"more\" </text>");
    // 32 code points: Cyrillic, combining marks, an emoji and CJK.
    const QString longest = QStringLiteral(
        "\u0416\u0443\u043A e\u0301e\u0301 \U0001F331\u6C34\u6CF5 abcdefghijklmnopqrs");
    QCOMPARE(longest.toUcs4().size(), 32);
    QStringList args = Week(file);
    args << "--relay-name" << QStringLiteral("1=") + porch << "--relay-name"
         << QStringLiteral("8=") + longest << "--relay-name"
         << "3=Heizung \u00FCber \u00C4";
    const Outcome o = RunPlan(args);
    QVERIFY2(o.exitCode == 0, qPrintable(o.err));
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QDomDocument doc;
    const auto parsed = doc.setContent(&in);
    QVERIFY2(bool(parsed), "the SVG does not parse as XML");
    QStringList texts;
    const QDomNodeList nodes = doc.elementsByTagName(QStringLiteral("text"));
    for (int i = 0; i < nodes.size(); ++i) texts << nodes.at(i).toElement().text();
    QVERIFY2(texts.contains(QStringLiteral("Relay 1 (") + porch + QLatin1Char(')')),
             qPrintable(texts.join('\n')));
    // A label in several scripts is written in runs, one text element each.
    QVERIFY2(texts.join(QString()).contains(QStringLiteral("Relay 8 (") + longest +
                                            QStringLiteral(")Mon 12-23")),
             qPrintable(texts.join('\n')));
    QVERIFY(texts.contains(QStringLiteral("Relay 3 (Heizung \u00FCber \u00C4)")));
    QVERIFY(texts.contains(QStringLiteral("Relay 2")));
    QVERIFY(QSvgRenderer(file).isValid());
    // The lanes still start right of the widest label.
    const test::StripeCheck stripes = test::CheckStripes(test::ReadSvgShapes(file));
    QVERIFY2(stripes.outside.isEmpty(), qPrintable(stripes.outside.mid(0, 5).join('\n')));
#endif
}

void PlanPictureTest::errors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("other kind") << Week(QStringLiteral("@/week.gif")) << 2 << ".svg or .png";
    QTest::newRow("no folder") << Week(QStringLiteral("@/missing/week.png")) << 2 << "cannot write";
    QTest::newRow("no project")
        << QStringList{"@/none.kmf", "--from", "2024-12-23 00:00:00", "--to", "2024-12-24 00:00:00",
                       "--picture",  "@/x.png"}
        << 2 << "cannot read project file";
    QTest::newRow("empty name") << Week(QString()) << 2 << "empty file name for --picture";
}

void PlanPictureTest::errors() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    for (QString& a : args) a.replace(QStringLiteral("@"), dir.path());
    const Outcome o = RunPlan(args);
    QCOMPARE(o.exitCode, exitCode);
    QVERIFY2(o.err.contains(message), qPrintable(o.err));
}

QTEST_MAIN(PlanPictureTest)
#include "PlanPictureTest.moc"
