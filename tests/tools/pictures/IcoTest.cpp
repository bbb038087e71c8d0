// The Windows icon file the picture tool writes: read back by Qt's own icon
// reader, every size is there and shows the picture with its transparency.

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QTest>
#include <QtEndian>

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

    // How each size is stored: a bitmap (its BITMAPINFOHEADER, 40 bytes
    // long) up to 255 pixels, PNG at 256, as Windows reads its large icons.
    void storedForm_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("png");
        QTest::newRow("48") << 48 << false;
        QTest::newRow("255") << 255 << false;
        QTest::newRow("256") << 256 << true;
    }
    void storedForm() {
        QFETCH(int, size);
        QFETCH(bool, png);
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(qRgba(10, 200, 30, 255));
        const QByteArray data = IcoFile({image});
        QCOMPARE(data.size() >= 6 + 16, true);
        const auto at = [&](int offset) {
            return qFromLittleEndian<quint32>(data.constData() + offset);
        };
        const quint32 length = at(6 + 8), offset = at(6 + 12);
        QCOMPARE(offset, 6u + 16u);
        QCOMPARE(offset + length, static_cast<quint32>(data.size()));
        const QByteArray entry = data.mid(offset);
        QCOMPARE(entry.startsWith("\x89PNG\r\n\x1a\n"), png);
        if (!png) QCOMPARE(at(static_cast<int>(offset)), 40u);
    }

    // The file the program files carry: the main icon at 16, 32, 48 and 256
    // pixels, its 32-pixel picture the same as the one the windows show, and
    // the 256-pixel one that picture with each pixel 8 by 8.
    void mainIconFile() {
        QFile file(QStringLiteral(TAV_SOURCE_DIR "/resources/images/mainicon.ico"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QImage> read = ReadIco(file);
        QCOMPARE(read.size(), 4);
        QCOMPARE(read[0].size(), QSize(16, 16));
        QCOMPARE(read[1].size(), QSize(32, 32));
        QCOMPARE(read[2].size(), QSize(48, 48));
        QCOMPARE(read[3].size(), QSize(256, 256));
        const QImage png(QStringLiteral(TAV_SOURCE_DIR "/resources/images/mainicon.png"));
        QVERIFY(!png.isNull());
        const QImage picture = png.convertToFormat(QImage::Format_ARGB32);
        QVERIFY(SamePicture(read[1], picture));
        QVERIFY(SamePicture(read[3], picture.scaled(256, 256)));
    }
};

QTEST_GUILESS_MAIN(IcoTest)
#include "IcoTest.moc"
