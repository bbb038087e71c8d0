#include "Ico.h"

#include <QBuffer>
#include <QtEndian>
#include <cstdint>

namespace {

void Put16(QByteArray& out, int value) {
    char bytes[2];
    qToLittleEndian(static_cast<std::uint16_t>(value), bytes);
    out.append(bytes, 2);
}

void Put32(QByteArray& out, std::uint32_t value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// One icon image: a BITMAPINFOHEADER that counts the colour rows and the mask
// rows together (twice the height), the BGRA rows bottom up, then the AND mask
// (1 = transparent), its rows padded to 32 bits.
QByteArray Entry(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    const int maskStride = ((width + 31) / 32) * 4;
    QByteArray out;
    Put32(out, 40);
    Put32(out, static_cast<std::uint32_t>(width));
    Put32(out, static_cast<std::uint32_t>(2 * height));
    Put16(out, 1);   // planes
    Put16(out, 32);  // bits per pixel
    Put32(out, 0);   // BI_RGB
    Put32(out, static_cast<std::uint32_t>(width * height * 4 + maskStride * height));
    for (int i = 0; i < 4; ++i) Put32(out, 0);  // resolution, colours used and needed
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) Put32(out, image.pixel(x, y));  // ARGB = BGRA bytes
    }
    for (int y = height - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < width; ++x) {
            if (qAlpha(image.pixel(x, y)) < 128)
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        }
        out.append(row);
    }
    return out;
}

// A 256-pixel image as a PNG file, the form Windows keeps its large icons in
// (a bitmap of that size would be a quarter of a megabyte).
QByteArray PngEntry(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return out;
}

}  // namespace

QByteArray IcoFile(const QList<QImage>& images) {
    if (images.isEmpty()) return {};
    QList<QByteArray> entries;
    for (const QImage& image : images) {
        const bool large = image.width() >= 256 || image.height() >= 256;
        entries.append(large ? PngEntry(image) : Entry(image));
    }

    QByteArray out;
    Put16(out, 0);  // reserved
    Put16(out, 1);  // an icon, not a cursor
    Put16(out, static_cast<int>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QImage& image = images[i];
        out.append(static_cast<char>(image.width() >= 256 ? 0 : image.width()));  // 0 means 256
        out.append(static_cast<char>(image.height() >= 256 ? 0 : image.height()));
        out.append('\0');  // no palette
        out.append('\0');  // reserved
        Put16(out, 1);     // planes
        Put16(out, 32);    // bits per pixel
        Put32(out, static_cast<std::uint32_t>(entries[i].size()));
        Put32(out, offset);
        offset += static_cast<std::uint32_t>(entries[i].size());
    }
    for (const QByteArray& entry : entries) out.append(entry);
    return out;
}
