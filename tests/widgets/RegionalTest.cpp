// The ways of writing the time of day that a locale gives, and the choice of
// the one that a panel can show.

#include <QFontInfo>
#include <QtTest>

#include "widgets/Regional.h"

using namespace tav;
using namespace Qt::StringLiterals;

namespace {

const QTime kMorning(0, 37, 48);
const QTime kEvening(23, 37, 48);

QStringList TextsAt(const std::vector<TimeForm>& forms, QTime time) {
    QStringList texts;
    for (const TimeForm& form : forms) texts << form.Text(time);
    return texts;
}

// DejaVu Sans at 8 points without fallback fonts: the same glyphs and widths
// wherever the test runs (scripts/deps.sh installs it).
QFont DejaVuSans() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(8);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// The clock panel of the main window: 75 pixels less its frame.
constexpr int kClockPanelWidth = 73;

}  // namespace

class RegionalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void timeFormsOfTheLocale_data();
    void timeFormsOfTheLocale();
    void formThatFits_data();
    void formThatFits();
    void drawable_data();
    void drawable();
    void fromLocale_data();
    void fromLocale();
};

void RegionalTest::initTestCase() {
    QCOMPARE(QFontInfo(DejaVuSans()).family(), QStringLiteral("DejaVu Sans"));
}

void RegionalTest::timeFormsOfTheLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("morning");  // every form at 00:37:48
    QTest::addColumn<QStringList>("evening");  // at 23:37:48

    const QString plain = QStringLiteral("00:37:48");
    const QString plainEvening = QStringLiteral("23:37:48");
    // "Bh:mm:ss [t]": a day period Qt does not know, the zone in brackets.
    QTest::newRow("zh_TW") << "zh_TW" << QStringList{u"上午12:37:48"_s, u"0:37:48"_s, plain}
                           << QStringList{u"下午11:37:48"_s, plainEvening, plainEvening};
    // "APh:mm:ss [t]": AM/PM in the locale's words.
    QTest::newRow("yue_HK") << "yue_HK" << QStringList{u"上午12:37:48"_s, u"0:37:48"_s, plain}
                            << QStringList{u"下午11:37:48"_s, plainEvening, plainEvening};
    // "HH:mm:ss, t": the comma goes with the zone.
    QTest::newRow("be_BY") << "be_BY" << QStringList{plain} << QStringList{plainEvening};
    // "HH 'h' mm 'min' ss 's' t"; the short form "HH 'h' mm" takes no seconds.
    QTest::newRow("fr_CA") << "fr_CA" << QStringList{u"00 h 37 min 48 s"_s, plain}
                           << QStringList{u"23 h 37 min 48 s"_s, plainEvening};
    QTest::newRow("ko_KR") << "ko_KR"
                           << QStringList{u"오전 12시 37분 48초"_s, u"오전 12:37:48"_s,
                                          u"0:37:48"_s, plain}
                           << QStringList{u"오후 11시 37분 48초"_s, u"오후 11:37:48"_s,
                                          plainEvening, plainEvening};
    // "H-'a' 'horo' 'kaj' m:ss t", and the short "HH:mm" with seconds.
    QTest::newRow("eo") << "eo" << QStringList{u"0-a horo kaj 37:48"_s, plain}
                        << QStringList{u"23-a horo kaj 37:48"_s, plainEvening};
    QTest::newRow("sq_AL") << "sq_AL" << QStringList{u"12:37:48 E PARADITES"_s, u"0:37:48"_s, plain}
                           << QStringList{u"11:37:48 E PASDITES"_s, plainEvening, plainEvening};
    QTest::newRow("de_DE") << "de_DE" << QStringList{plain} << QStringList{plainEvening};
    QTest::newRow("en_US") << "en_US" << QStringList{u"12:37:48 AM"_s, u"0:37:48"_s, plain}
                           << QStringList{u"11:37:48 PM"_s, plainEvening, plainEvening};
    QTest::newRow("C") << "C" << QStringList{plain} << QStringList{plainEvening};
    // "H:mm:ss (t)".
    QTest::newRow("es_ES") << "es_ES" << QStringList{u"0:37:48"_s, plain}
                           << QStringList{plainEvening, plainEvening};
    // "t HH:mm:ss": the zone first.
    QTest::newRow("zh_CN") << "zh_CN" << QStringList{plain} << QStringList{plainEvening};
    // "H:mm:ss 'ч'. t": the full stop after the quoted letter stays.
    QTest::newRow("bg_BG") << "bg_BG" << QStringList{u"0:37:48 ч."_s, plain}
                           << QStringList{u"23:37:48 ч."_s, plainEvening};
    // Digits of its own, and the digits 0 to 9 last.
    QTest::newRow("fa_IR") << "fa_IR" << QStringList{u"۰:۳۷:۴۸"_s, u"۰۰:۳۷:۴۸"_s, plain}
                           << QStringList{u"۲۳:۳۷:۴۸"_s, u"۲۳:۳۷:۴۸"_s, plainEvening};
}

void RegionalTest::timeFormsOfTheLocale() {
    QFETCH(QString, locale);
    QFETCH(QStringList, morning);
    QFETCH(QStringList, evening);
    const std::vector<TimeForm> forms = TimeFormsOf(QLocale(locale));
    QCOMPARE(TextsAt(forms, kMorning), morning);
    QCOMPARE(TextsAt(forms, kEvening), evening);
    QCOMPARE(forms.back(), TimeForm{});
}

void RegionalTest::formThatFits_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("morning");
    QTest::addColumn<QString>("evening");

    const int panel = kClockPanelWidth;
    // No CJK or Hangul letters in the font: the forms without them.
    QTest::newRow("zh_TW") << "zh_TW" << panel << u"0:37:48"_s << u"23:37:48"_s;
    QTest::newRow("yue_HK") << "yue_HK" << panel << u"0:37:48"_s << u"23:37:48"_s;
    QTest::newRow("ko_KR") << "ko_KR" << panel << u"0:37:48"_s << u"23:37:48"_s;
    QTest::newRow("be_BY") << "be_BY" << panel << u"00:37:48"_s << u"23:37:48"_s;
    // Too wide for the panel: shorter forms.
    QTest::newRow("fr_CA") << "fr_CA" << panel << u"00:37:48"_s << u"23:37:48"_s;
    QTest::newRow("eo") << "eo" << panel << u"00:37:48"_s << u"23:37:48"_s;
    QTest::newRow("sq_AL") << "sq_AL" << panel << u"0:37:48"_s << u"23:37:48"_s;
    QTest::newRow("de_DE") << "de_DE" << panel << u"00:37:48"_s << u"23:37:48"_s;
    QTest::newRow("en_US") << "en_US" << panel << u"12:37:48 AM"_s << u"11:37:48 PM"_s;
    QTest::newRow("C") << "C" << panel << u"00:37:48"_s << u"23:37:48"_s;
    QTest::newRow("bg_BG") << "bg_BG" << panel << u"0:37:48 ч."_s << u"23:37:48 ч."_s;
    QTest::newRow("fa_IR") << "fa_IR" << panel << u"۰:۳۷:۴۸"_s << u"۲۳:۳۷:۴۸"_s;
    // Room enough: the locale's own long forms.
    QTest::newRow("fr_CA wide") << "fr_CA" << 200 << u"00 h 37 min 48 s"_s << u"23 h 37 min 48 s"_s;
    QTest::newRow("eo wide") << "eo" << 200 << u"0-a horo kaj 37:48"_s << u"23-a horo kaj 37:48"_s;
    QTest::newRow("sq_AL wide") << "sq_AL" << 200 << u"12:37:48 E PARADITES"_s
                                << u"11:37:48 E PASDITES"_s;
    // Too narrow for any: the last form.
    QTest::newRow("en_US narrow") << "en_US" << 10 << u"00:37:48"_s << u"23:37:48"_s;
}

void RegionalTest::formThatFits() {
    QFETCH(QString, locale);
    QFETCH(int, width);
    QFETCH(QString, morning);
    QFETCH(QString, evening);
    const std::vector<TimeForm> forms = TimeFormsOf(QLocale(locale));
    const QFont font = DejaVuSans();
    const TimeForm& form = FittingTimeForm(forms, font, width);
    QCOMPARE(form.Text(kMorning), morning);
    QCOMPARE(form.Text(kEvening), evening);
    if (width >= kClockPanelWidth) {
        const QFontMetrics metrics(font);
        for (int hour = 0; hour < 24; ++hour) {
            const QString text = form.Text(QTime(hour, 59, 58));
            QVERIFY2(metrics.horizontalAdvance(text) <= width, qPrintable(text));
        }
    }
}

void RegionalTest::drawable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("drawable");
    QTest::newRow("digits") << u"00:37:48"_s << true;
    QTest::newRow("Cyrillic") << u"0:37:48 ч."_s << true;
    QTest::newRow("Persian digits") << u"۲۳:۳۷:۴۸"_s << true;
    QTest::newRow("CJK") << u"上午12:37:48"_s << false;
    QTest::newRow("Hangul") << u"오전 12:37:48"_s << false;
    QTest::newRow("one CJK letter") << u"12:37:48 午"_s << false;
}

void RegionalTest::drawable() {
    QFETCH(QString, text);
    QFETCH(bool, drawable);
    QCOMPARE(Drawable(text, DejaVuSans()), drawable);
}

void RegionalTest::fromLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<char>("separator");
    QTest::addColumn<QString>("text");  // of 0.5264 days, 12:37:54
    QTest::newRow("yue_HK") << "yue_HK" << '.' << u"下午12:37:54"_s;
    QTest::newRow("zh_TW") << "zh_TW" << '.' << u"下午12:37:54"_s;
    QTest::newRow("be_BY") << "be_BY" << ',' << u"12:37:54"_s;
    QTest::newRow("de_DE") << "de_DE" << ',' << u"12:37:54"_s;
    QTest::newRow("en_US") << "en_US" << '.' << u"12:37:54 PM"_s;
    QTest::newRow("C") << "C" << '.' << u"12:37:54"_s;
}

void RegionalTest::fromLocale() {
    QFETCH(QString, locale);
    QFETCH(char, separator);
    QFETCH(QString, text);
    const Regional regional = Regional::FromLocale(QLocale(locale));
    QCOMPARE(regional.decimalSeparator, separator);
    QCOMPARE(regional.timeForms, TimeFormsOf(QLocale(locale)));
    const double day = 37'980.0 + (12 * 3600 + 37 * 60 + 54) / 86'400.0;
    QCOMPARE(regional.TimeText(day), text);
}

QTEST_MAIN(RegionalTest)
#include "RegionalTest.moc"
