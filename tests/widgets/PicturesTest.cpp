// The built-in pictures: present in a program that links tav_resources, with
// the sizes and colours the windows rely on.

#include <QImage>
#include <QPixmap>
#include <QTest>

#include "resources/Pictures.h"

namespace {

// The colour at (x, y) without its alpha.
QRgb Opaque(const QImage& image, int x, int y) {
    return image.pixel(x, y) | 0xFF000000;
}

int CountColour(const QImage& image, QRgb colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) == 255 && Opaque(image, x, y) == colour) ++count;
    return count;
}

// Rows of the indicator's symbol: for each row, the black pixels' count.
QVector<int> BlackRows(const QImage& image) {
    QVector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        int black = 0;
        for (int x = 0; x < image.width(); ++x)
            if (Opaque(image, x, y) == 0xFF000000) ++black;
        rows << black;
    }
    return rows;
}

}  // namespace

class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void everyPictureIsBuiltIn_data() {
        QTest::addColumn<QString>("path");
        for (const QString& path : tav::pictures::All()) QTest::newRow(qPrintable(path)) << path;
    }
    void everyPictureIsBuiltIn() {
        QFETCH(QString, path);
        QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
    }

    void lights_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QRgb>("face");
        QTest::newRow("ledgon") << tav::pictures::kGreenOn << QRgb(0xFF00FF00);
        QTest::newRow("ledgoff") << tav::pictures::kGreenOff << QRgb(0xFF008000);
        QTest::newRow("ledron") << tav::pictures::kRedOn << QRgb(0xFFFF0000);
        QTest::newRow("ledroff") << tav::pictures::kRedOff << QRgb(0xFF800000);
        QTest::newRow("ledton") << tav::pictures::kMagentaOn << QRgb(0xFFFF00FF);
        QTest::newRow("ledtoff") << tav::pictures::kMagentaOff << QRgb(0xFF800080);
    }
    // A round light of its colour, a white highlight at the upper left, and a
    // transparent background (no yellow left over).
    void lights() {
        QFETCH(QString, path);
        QFETCH(QRgb, face);
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(16, 16));
        for (const QPoint corner : {QPoint(0, 0), QPoint(15, 0), QPoint(0, 15), QPoint(15, 15)})
            QCOMPARE(qAlpha(image.pixel(corner)), 0);
        QCOMPARE(CountColour(image, 0xFFFFFF00), 0);
        // The lower right of the face shows the colour itself, shaded at most a
        // little; the upper left quarter holds the white highlight.
        const QRgb lowerRight = Opaque(image, 9, 9);
        QVERIFY2(qAbs(qRed(lowerRight) - qRed(face)) <= 0x50 &&
                     qAbs(qGreen(lowerRight) - qGreen(face)) <= 0x50 &&
                     qAbs(qBlue(lowerRight) - qBlue(face)) <= 0x50,
                 qPrintable(QString::number(lowerRight, 16)));
        bool highlight = false;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (image.pixel(x, y) == 0xFFFFFFFF) highlight = true;
        QVERIFY(highlight);
        // Round: the middle of each edge is transparent or rim, the centre opaque.
        QCOMPARE(qAlpha(image.pixel(7, 7)), 255);
        QCOMPARE(qAlpha(image.pixel(1, 1)), 0);
    }

    void indicators_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QRgb>("face");
        QTest::addColumn<bool>("closed");
        QTest::newRow("on") << tav::pictures::kIndicatorOn << QRgb(0xFF00FF00) << true;
        QTest::newRow("off") << tav::pictures::kIndicatorOff << QRgb(0xFFFF0000) << false;
        QTest::newRow("alloff") << tav::pictures::kIndicatorAllOff << QRgb(0xFF800000) << false;
    }
    // The frame, the face colour and the symbol: bar, wedge 6-4-2, bar, with
    // the second bar under the point (closed) or three rows below it (open).
    void indicators() {
        QFETCH(QString, path);
        QFETCH(QRgb, face);
        QFETCH(bool, closed);
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(38, 14));
        QCOMPARE(Opaque(image, 10, 0), QRgb(0xFFFFFFFF));   // outer top
        QCOMPARE(Opaque(image, 0, 7), QRgb(0xFFFFFFFF));    // outer left
        QCOMPARE(Opaque(image, 10, 13), QRgb(0xFF808080));  // outer bottom
        QCOMPARE(Opaque(image, 37, 7), QRgb(0xFF808080));   // outer right
        QCOMPARE(Opaque(image, 10, 1), QRgb(0xFFC0C0C0));   // inner top
        QCOMPARE(Opaque(image, 3, 3), face);
        QCOMPARE(Opaque(image, 34, 10), face);

        const QVector<int> rows = BlackRows(image);
        QVector<int> symbol;
        int first = -1;
        for (int y = 0; y < rows.size(); ++y) {
            if (rows[y] == 0 && first < 0) continue;
            if (first < 0) first = y;
            symbol << rows[y];
        }
        while (!symbol.isEmpty() && symbol.last() == 0) symbol.removeLast();
        const QVector<int> expected =
            closed ? QVector<int>{12, 6, 4, 2, 12} : QVector<int>{12, 6, 4, 2, 0, 0, 0, 12};
        QCOMPARE(symbol, expected);
        // Centred, 12 pixels wide.
        const int symbolRow = first;
        QCOMPARE(Opaque(image, 13, symbolRow), QRgb(0xFF000000));
        QCOMPARE(Opaque(image, 24, symbolRow), QRgb(0xFF000000));
        QCOMPARE(Opaque(image, 12, symbolRow), face);
        QCOMPARE(Opaque(image, 25, symbolRow), face);
    }

    // The main icon: 32 x 32 in at most sixteen colours.
    void mainIcon() {
        const QImage image =
            QImage(tav::pictures::kMainIcon).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(32, 32));
        QSet<QRgb> colours;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x)
                if (qAlpha(image.pixel(x, y)) != 0) colours.insert(image.pixel(x, y));
        QVERIFY(colours.size() > 2);
        QVERIFY(colours.size() <= 16);
    }

    void buttonGlyphs_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("ok: green") << tav::pictures::kOk << QRgb(0xFF00FF00);
        QTest::newRow("cancel: red") << tav::pictures::kCancel << QRgb(0xFFFF0000);
    }
    void buttonGlyphs() {
        QFETCH(QString, path);
        QFETCH(QRgb, colour);
        const QImage image = QImage(path).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(16, 16));
        QVERIFY(CountColour(image, colour) >= 10);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
};

QTEST_MAIN(PicturesTest)
#include "PicturesTest.moc"
