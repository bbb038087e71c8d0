// Draws the program's pictures pixel by pixel and writes them as PNG files:
//   tav_pictures <output folder>
//   tav_pictures --hicolor <theme folder>   (the desktop icons, NxN/apps/tav4100.png)
// The lights, the button glyphs and the main icon are kept with a transparent
// background (the lights' yellow background is the colour that the window
// would draw transparent); the indicator pictures are opaque.

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Ico.h"

namespace {

// The sixteen colours of the classic palette, by the names the pictures use.
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kMaroon = 0xFF800000;
constexpr QRgb kGreen = 0xFF008000;
constexpr QRgb kOlive = 0xFF808000;
constexpr QRgb kNavy = 0xFF000080;
constexpr QRgb kPurple = 0xFF800080;
constexpr QRgb kTeal = 0xFF008080;
constexpr QRgb kGrey = 0xFF808080;
constexpr QRgb kSilver = 0xFFC0C0C0;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kLime = 0xFF00FF00;
constexpr QRgb kYellow = 0xFFFFFF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kFuchsia = 0xFFFF00FF;
constexpr QRgb kAqua = 0xFF00FFFF;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kClear = 0x00000000;

const QVector<QRgb> kPalette16 = {kBlack, kMaroon,  kGreen,  kOlive, kNavy, kPurple,
                                  kTeal,  kGrey,    kSilver, kRed,   kLime, kYellow,
                                  kBlue,  kFuchsia, kAqua,   kWhite};

constexpr int kGlyphSize = 16;       // lights and button glyphs, pixels square
constexpr int kIndicatorWidth = 38;  // indicator pictures, pixels
constexpr int kIndicatorHeight = 14;
constexpr int kIconSize = 32;  // main icon, pixels square

QImage Blank(int width, int height, QRgb fill = kClear) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

void Fill(QImage& image, int left, int top, int width, int height, QRgb colour) {
    for (int y = top; y < top + height; ++y)
        for (int x = left; x < left + width; ++x)
            if (image.valid(x, y)) image.setPixel(x, y, colour);
}

void Put(QImage& image, int x, int y, QRgb colour) {
    if (image.valid(x, y)) image.setPixel(x, y, colour);
}

// Distance of the pixel centre (x, y) from the segment a-b.
double SegmentDistance(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

// Strokes the segment a-b with `halfWidth`, in pixel units.
void Stroke(QImage& image, double ax, double ay, double bx, double by, double halfWidth,
            QRgb colour) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (SegmentDistance(x + 0.5, y + 0.5, ax, ay, bx, by) <= halfWidth)
                image.setPixel(x, y, colour);
}

QRgb Scaled(QRgb colour, double factor) {
    auto part = [factor](int v) {
        return std::clamp(static_cast<int>(std::lround(v * factor)), 0, 255);
    };
    return qRgb(part(qRed(colour)), part(qGreen(colour)), part(qBlue(colour)));
}

QRgb Mixed(QRgb a, QRgb b, double share) {
    auto part = [share](int va, int vb) {
        return std::clamp(static_cast<int>(std::lround(va + (vb - va) * share)), 0, 255);
    };
    return qRgb(part(qRed(a), qRed(b)), part(qGreen(a), qGreen(b)), part(qBlue(a), qBlue(b)));
}

// A round light of colour `face`: a one-pixel darker rim, a face that is a
// little lighter towards the upper left, and a small white highlight there.
QImage Light(QRgb face) {
    QImage image = Blank(kGlyphSize, kGlyphSize);
    constexpr double kCentre = 7.5;
    constexpr double kFaceRadius = 5.6;
    constexpr double kRimRadius = 6.8;
    constexpr double kHighlightX = 5.5, kHighlightY = 5.5;
    const QRgb rim = Scaled(face, 0.45);
    for (int y = 0; y < kGlyphSize; ++y) {
        for (int x = 0; x < kGlyphSize; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            const double d = std::hypot(px - kCentre, py - kCentre);
            if (d > kRimRadius) continue;
            if (d > kFaceRadius) {
                image.setPixel(x, y, rim);
                continue;
            }
            // Shade from the highlight towards the lower right edge.
            const double fromLight = std::hypot(px - kHighlightX, py - kHighlightY);
            const double shade = std::clamp(fromLight / 8.0, 0.0, 1.0);
            QRgb colour = Scaled(face, 1.0 - 0.35 * shade);
            if (shade < 0.25) colour = Mixed(face, kWhite, 0.35);
            image.setPixel(x, y, colour);
        }
    }
    // The highlight itself: a small white spot at the upper left.
    Put(image, 5, 4, kWhite);
    Put(image, 4, 5, kWhite);
    Put(image, 5, 5, kWhite);
    Put(image, 6, 4, Mixed(face, kWhite, 0.7));
    Put(image, 4, 6, Mixed(face, kWhite, 0.7));
    return image;
}

// An indicator picture: a two-pixel raised frame around a face of one colour
// with the black contact symbol in the middle: a bar, a wedge narrowing in three
// rows (6, 4, 2 pixels) and a second bar. `closed` puts the second bar directly
// under the wedge's point; open leaves three empty rows between them.
QImage Indicator(QRgb face, bool closed) {
    QImage image = Blank(kIndicatorWidth, kIndicatorHeight, face);
    const int w = kIndicatorWidth, h = kIndicatorHeight;
    // Outer ring: white top and left, dark grey bottom and right.
    Fill(image, 0, 0, w, 1, kWhite);
    Fill(image, 0, 0, 1, h, kWhite);
    Fill(image, 0, h - 1, w, 1, kGrey);
    Fill(image, w - 1, 0, 1, h, kGrey);
    // Inner ring: light grey top and left, dark grey bottom and right.
    Fill(image, 1, 1, w - 2, 1, kSilver);
    Fill(image, 1, 1, 1, h - 2, kSilver);
    Fill(image, 1, h - 2, w - 2, 1, kGrey);
    Fill(image, w - 2, 1, 1, h - 2, kGrey);

    constexpr int kSymbolWidth = 12;
    const int left = (w - kSymbolWidth) / 2;
    constexpr int kBottomBarRow = 10;  // the fixed contact, same in both forms
    constexpr int kWedgeRows[3] = {6, 4, 2};
    constexpr int kOpenGap = 3;  // empty rows between point and bar when open
    const int pointRow = closed ? kBottomBarRow - 1 : kBottomBarRow - 1 - kOpenGap;
    const int topBarRow = pointRow - 3;
    Fill(image, left, kBottomBarRow, kSymbolWidth, 1, kBlack);
    Fill(image, left, topBarRow, kSymbolWidth, 1, kBlack);
    for (int i = 0; i < 3; ++i) {
        const int width = kWedgeRows[i];
        Fill(image, left + (kSymbolWidth - width) / 2, topBarRow + 1 + i, width, 1, kBlack);
    }
    return image;
}

// The toolkit's OK glyph: a green check mark with a dark edge.
QImage OkGlyph() {
    QImage image = Blank(kGlyphSize, kGlyphSize);
    Stroke(image, 2.5, 8.5, 6.0, 12.0, 1.7, kGreen);
    Stroke(image, 6.0, 12.0, 13.0, 3.5, 1.7, kGreen);
    Stroke(image, 2.5, 8.5, 6.0, 12.0, 0.9, kLime);
    Stroke(image, 6.0, 12.0, 13.0, 3.5, 0.9, kLime);
    return image;
}

// The toolkit's Cancel glyph: a red cross with a dark edge.
QImage CancelGlyph() {
    QImage image = Blank(kGlyphSize, kGlyphSize);
    Stroke(image, 3.5, 3.5, 12.5, 12.5, 2.0, kMaroon);
    Stroke(image, 12.5, 3.5, 3.5, 12.5, 2.0, kMaroon);
    Stroke(image, 3.5, 3.5, 12.5, 12.5, 1.2, kRed);
    Stroke(image, 12.5, 3.5, 3.5, 12.5, 1.2, kRed);
    return image;
}

// A small notepad with ruled lines and a spiral binding, and a pencil across
// its lower right corner.
QImage Notepad() {
    QImage image = Blank(kGlyphSize, kGlyphSize);
    // The page with its outline.
    Fill(image, 1, 2, 11, 13, kBlack);
    Fill(image, 2, 3, 9, 11, kWhite);
    // Ruled lines.
    for (int y = 6; y <= 12; y += 2) Fill(image, 3, y, 7, 1, kBlue);
    // Spiral binding along the top.
    for (int x = 2; x <= 10; x += 2) {
        Put(image, x, 1, kGrey);
        Put(image, x, 2, kSilver);
    }
    // The pencil, from its tip at the lower left up to the right edge.
    Stroke(image, 8.0, 14.0, 13.5, 8.5, 1.5, kBlack);
    Stroke(image, 9.0, 13.0, 13.0, 9.0, 0.8, kYellow);
    Stroke(image, 12.6, 9.4, 13.5, 8.5, 0.8, kRed);  // the eraser end
    Put(image, 7, 14, kBlack);                       // the lead
    Put(image, 8, 13, kOlive);
    return image;
}

// Two overlapping pages: the picture beside the editor's duplicate box.
QImage Duplicate() {
    QImage image = Blank(kGlyphSize, kGlyphSize);
    auto page = [&image](int left, int top) {
        Fill(image, left, top, 9, 11, kBlack);
        Fill(image, left + 1, top + 1, 7, 9, kWhite);
        for (int y = top + 3; y < top + 9; y += 2) Fill(image, left + 2, y, 5, 1, kNavy);
    };
    page(1, 1);
    page(6, 4);
    return image;
}

// The main icon: a green relay board with a parallel-port connector on the
// left, a relay, and a row of eight lights, in the sixteen classic colours.
QImage MainIcon() {
    QImage image = Blank(kIconSize, kIconSize);
    // The board.
    Fill(image, 3, 3, 28, 26, kBlack);
    Fill(image, 4, 4, 26, 24, kGreen);
    // Mounting holes.
    for (int x : {6, 27})
        for (int y : {6, 25}) Put(image, x, y, kSilver);
    // The 25-pin connector on the left edge.
    Fill(image, 0, 8, 6, 16, kBlack);
    Fill(image, 1, 9, 4, 14, kSilver);
    for (int y = 10; y < 22; y += 2) {
        Put(image, 2, y, kGrey);
        Put(image, 3, y + 1, kGrey);
    }
    // Copper tracks from the connector to the lights.
    for (int i = 0; i < 4; ++i) Fill(image, 6, 11 + 3 * i, 4 + i, 1, kOlive);
    // The relay: a blue box with its two terminals.
    Fill(image, 11, 7, 13, 11, kBlack);
    Fill(image, 12, 8, 11, 9, kBlue);
    Fill(image, 13, 9, 9, 1, kAqua);
    Fill(image, 13, 15, 2, 1, kNavy);
    Fill(image, 20, 15, 2, 1, kNavy);
    Fill(image, 14, 18, 2, 2, kSilver);
    Fill(image, 19, 18, 2, 2, kSilver);
    // Terminal block at the right.
    Fill(image, 25, 7, 4, 12, kBlack);
    for (int y = 8; y < 18; y += 3) Fill(image, 26, y, 2, 2, kYellow);
    // The eight lights, alternately on and off.
    for (int i = 0; i < 8; ++i) {
        const QRgb colour = (i % 3 == 0) ? kRed : kLime;
        Fill(image, 7 + 3 * i, 22, 2, 2, colour);
        Put(image, 7 + 3 * i, 22, kWhite);
    }
    return image;
}

// Reduces `image` to the sixteen classic colours (plus transparency).
QImage To16Colours(const QImage& image) {
    QImage indexed(image.size(), QImage::Format_Indexed8);
    QVector<QRgb> table = kPalette16;
    table.push_back(kClear);
    indexed.setColorTable(table);
    const int clearIndex = static_cast<int>(table.size()) - 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            int best = clearIndex;
            if (qAlpha(pixel) >= 128) {
                int bestDistance = 1 << 30;
                for (int i = 0; i < static_cast<int>(kPalette16.size()); ++i) {
                    const QRgb c = kPalette16[i];
                    const int dr = qRed(c) - qRed(pixel), dg = qGreen(c) - qGreen(pixel),
                              db = qBlue(c) - qBlue(pixel);
                    const int distance = dr * dr + dg * dg + db * db;
                    if (distance < bestDistance) {
                        bestDistance = distance;
                        best = i;
                    }
                }
            }
            indexed.setPixel(x, y, static_cast<uint>(best));
        }
    }
    return indexed;
}

// The main icon for the desktop's hicolor theme: <folder>/NxN/apps/tav4100.png
// in the sizes menus, docks and software centres ask for. Whole multiples of
// the 32-pixel picture keep its pixels sharp; the others are smoothed.
int WriteHicolorIcons(const QDir& folder) {
    const QImage icon = MainIcon();
    int failures = 0;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const bool whole = size % kIconSize == 0;
        const QImage scaled =
            icon.scaled(size, size, Qt::IgnoreAspectRatio,
                        whole ? Qt::FastTransformation : Qt::SmoothTransformation);
        const QString apps = QStringLiteral("%1x%1/apps").arg(size);
        const QString path = folder.filePath(apps + "/tav4100.png");
        if (!QDir().mkpath(folder.filePath(apps)) || !scaled.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QStringLiteral("--hicolor")) {
        return WriteHicolorIcons(QDir(args.at(2))) == 0 ? 0 : 1;
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tav_pictures <output folder> | --hicolor <theme folder>\n");
        return 2;
    }
    const QDir out(args.at(1));
    if (!out.exists() && !QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.path()));
        return 1;
    }
    const struct {
        const char* name;
        QImage image;
    } pictures[] = {
        {"ledgon", Light(kLime)},
        {"ledgoff", Light(kGreen)},
        {"ledron", Light(kRed)},
        {"ledroff", Light(kMaroon)},
        {"ledton", Light(kFuchsia)},
        {"ledtoff", Light(kPurple)},
        {"on", To16Colours(Indicator(kLime, true))},
        {"off", To16Colours(Indicator(kRed, false))},
        {"alloff", To16Colours(Indicator(kMaroon, false))},
        {"mainicon", To16Colours(MainIcon())},
        {"notepad", Notepad()},
        {"duplicate", Duplicate()},
        {"ok", OkGlyph()},
        {"cancel", CancelGlyph()},
    };
    int failures = 0;
    for (const auto& picture : pictures) {
        const QString path = out.filePath(QString::fromLatin1(picture.name) + ".png");
        if (!picture.image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            ++failures;
        }
    }
    // The program file's icon on Windows: the main icon at the sizes the
    // shell shows, up to the 256 pixels of its large views (the picture's
    // pixels made 8 times as large, so they stay sharp).
    const QImage icon = To16Colours(MainIcon()).convertToFormat(QImage::Format_ARGB32);
    QSaveFile ico(out.filePath(QStringLiteral("mainicon.ico")));
    const QByteArray icoData =
        IcoFile({icon.scaled(16, 16, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), icon,
                 icon.scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                 icon.scaled(256, 256, Qt::IgnoreAspectRatio, Qt::FastTransformation)});
    if (!ico.open(QIODevice::WriteOnly) || ico.write(icoData) != icoData.size() || !ico.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(ico.fileName()));
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
