// The Windows icon file the picture tool writes: read back by Qt's own icon
// reader, every size is there and shows the picture with its transparency.

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QTest>

#include "tools/pictures/Ico.h"

namespace {

// Reads every image of an .ico, in file order.
QList<QImage> ReadIco(QIODevice& device) {
    QImageReader reader(&device, "ico");
    QList<QImage> images;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i)) break;
        images.append(reader.read().convertToFormat(QImage::Format_ARGB32));
    }
    return images;
}

// The same picture, where a transparent pixel counts as one whatever its
// colour.
bool SamePicture(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb pa = a.pixel(x, y), pb = b.pixel(x, y);
            const bool clearA = qAlpha(pa) < 128, clearB = qAlpha(pb) < 128;
            if (clearA != clearB) return false;
            if (!clearA && (pa | 0xFF000000) != (pb | 0xFF000000)) return false;
        }
    }
    return true;
}

}  // namespace

class IcoTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!QImageReader::supportedImageFormats().contains("ico")) {
            QSKIP("Qt's icon reader plugin is not installed");
        }
    }

    void sizesRoundTrip_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("16") << QSize(16, 16);
        QTest::newRow("32") << QSize(32, 32);
        QTest::newRow("48") << QSize(48, 48);
        // A mask row that is not a whole number of 32-bit words.
        QTest::newRow("odd, not square") << QSize(33, 7);
        QTest::newRow("256 (stored as 0)") << QSize(256, 256);
    }
    void sizesRoundTrip() {
        QFETCH(QSize, size);
        QImage image(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, (x + y) % 5 == 0 ? 0x00000000 : qRgb(x * 7, y * 3, 200));
        QByteArray data = IcoFile({image});
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        const QList<QImage> read = ReadIco(buffer);
        QCOMPARE(read.size(), 1);
        QCOMPARE(read[0].size(), size);
        QVERIFY(SamePicture(read[0], image));
    }

    void emptyListGivesNoFile() { QVERIFY(IcoFile({}).isEmpty()); }

    // The file the program files carry: the main icon at 16, 32 and 48
    // pixels, its 32-pixel picture the same as the one the windows show.
    void mainIconFile() {
        QFile file(QStringLiteral(TAV_SOURCE_DIR "/resources/images/mainicon.ico"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QImage> read = ReadIco(file);
        QCOMPARE(read.size(), 3);
        QCOMPARE(read[0].size(), QSize(16, 16));
        QCOMPARE(read[1].size(), QSize(32, 32));
        QCOMPARE(read[2].size(), QSize(48, 48));
        const QImage png(QStringLiteral(TAV_SOURCE_DIR "/resources/images/mainicon.png"));
        QVERIFY(!png.isNull());
        QVERIFY(SamePicture(read[1], png.convertToFormat(QImage::Format_ARGB32)));
    }
};

QTEST_GUILESS_MAIN(IcoTest)
#include "IcoTest.moc"
