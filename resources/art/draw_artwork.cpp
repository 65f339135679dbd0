// Draws the program's pictures and icon: the three button pictures (159, 160, 161), the banner
// (162) and the program icon (149) as PNG files, plus a Windows .ico of the icon for a resource
// script. Run it headless: QT_QPA_PLATFORM=offscreen lumacor-draw-artwork [output-folder].

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtEndian>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// main compares this name with the family Qt resolves, so it must be spelt exactly as the
// installed font reports itself.
const QString kCjkFamily = QStringLiteral("WenQuanYi Micro Hei");

// Colours of the panel: steel blue for symbols, near black for words, a light button face.
const QColor kInk(0x20, 0x20, 0x20);
const QColor kSteel(0x1f, 0x4e, 0x8c);
const QColor kSteelLight(0x4a, 0x7d, 0xc0);
const QColor kFaceTop(0xf6, 0xf6, 0xf6);
const QColor kFaceBottom(0xdc, 0xdc, 0xdc);
const QColor kAmber(0xff, 0xc1, 0x07);
const QColor kAmberDark(0x9a, 0x6a, 0x00);

// The size is in pixels, not points, so the words fill the same space whatever screen resolution
// Qt assumes.
QFont CjkFont(int pixelSize, bool bold) {
    QFont font(kCjkFamily);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Reports the outcome on the console and returns it, so main can carry on with the other pictures
// and still end with an error code.
bool Save(const QImage& image, const QString& path) {
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s (%dx%d)\n", qPrintable(path), image.width(), image.height());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Button pictures: 64 x 38, 24-bit, a symbol in the upper part and the button's words below.

constexpr int kButtonWidth = 64;
constexpr int kButtonHeight = 38;
// With the gear's outer radius of 9, a symbol centred here reaches from y = 2 to y = 20 and stays
// clear of the words, which start at y = 22.
const QPointF kSymbolCentre(32.0, 11.0);

// Builds the outline from 32 points, four to a tooth, then cuts the axle hole out of it so that
// the button face shows through.
void DrawGear(QPainter& p) {
    constexpr int kTeeth = 8;
    constexpr qreal kOuter = 9.0, kRoot = 6.6, kHole = 2.6;
    QPolygonF outline;
    for (int i = 0; i < kTeeth * 4; ++i) {
        // Each tooth: rise, top, fall, root; a slight taper makes it read as a gear at 16 px.
        const qreal angle = (i - 0.5) * (2.0 * M_PI / (kTeeth * 4));
        // Points are 11.25 degrees apart. In the first tooth, i = 1 and 2 lie on the outer radius
        // at 5.625 and 16.875 degrees, while 0 and 3 lie on the root at -5.625 and 28.125.
        const qreal radius = (i % 4 == 1 || i % 4 == 2) ? kOuter : kRoot;
        outline << kSymbolCentre + QPointF(radius * qCos(angle), radius * qSin(angle));
    }
    QPainterPath gear;
    gear.addPolygon(outline);
    // Joins the last root point to the first; without it the outline stroke would have a gap
    // there.
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(kSymbolCentre, kHole, kHole);
    QLinearGradient fill(kSymbolCentre - QPointF(0, kOuter), kSymbolCentre + QPointF(0, kOuter));
    fill.setColorAt(0, kSteelLight);
    fill.setColorAt(1, kSteel);
    p.setPen(QPen(kSteel.darker(130), 0.8));
    p.setBrush(fill);
    p.drawPath(gear.subtracted(hole));
}

void DrawSliders(QPainter& p) {
    // Three set-point sliders, as on a control desk, each knob at its own level.
    const qreal xs[] = {22.0, 32.0, 42.0};
    // Knob centres; y grows downwards, so 6.5 is the highest of the three.
    const qreal knobs[] = {14.0, 6.5, 10.5};
    for (int i = 0; i < 3; ++i) {
        // Set again for each slider because drawing the knob replaces the pen.
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(xs[i], 2.5), QPointF(xs[i], 19.5));
        // Centred on the rail: the first knob, at 14.0, covers y 11.8 to 16.2, within the rail's
        // 2.5 to 19.5.
        const QRectF knob(xs[i] - 4.0, knobs[i] - 2.2, 8.0, 4.4);
        QLinearGradient fill(knob.topLeft(), knob.bottomLeft());
        fill.setColorAt(0, kSteelLight);
        fill.setColorAt(1, kSteel);
        p.setPen(QPen(kSteel.darker(140), 0.8));
        p.setBrush(fill);
        p.drawRoundedRect(knob, 1.2, 1.2);
    }
}

void DrawPowerSymbol(QPainter& p) {
    const QColor green(0x2e, 0x7d, 0x32);
    constexpr qreal kRadius = 7.2;
    // The ring sits one pixel below the symbol centre, leaving room for the bar above it: it spans
    // y 4.8 to 19.2, and the bar runs from 1.6 down to the ring's centre at 12.
    const QRectF circle(kSymbolCentre.x() - kRadius, kSymbolCentre.y() - kRadius + 1.0, 2 * kRadius,
                        2 * kRadius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(green, 2.2, Qt::SolidLine, Qt::RoundCap));
    // The ring opens at the top where the bar stands; angles in 1/16 degree from 3 o'clock.
    p.drawArc(circle, 120 * 16, 300 * 16);
    p.drawLine(QPointF(kSymbolCentre.x(), 1.6), QPointF(kSymbolCentre.x(), kSymbolCentre.y() + 1));
}

// Paints face, symbol and words in that order, since each covers what lies below it. The callback
// draws in picture coordinates and may leave any pen and brush behind: the text sets its own pen
// and font.
QImage ButtonPicture(const std::function<void(QPainter&)>& symbol, const QString& words) {
    QImage image(kButtonWidth, kButtonHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QLinearGradient face(0, 0, 0, kButtonHeight);
    face.setColorAt(0, kFaceTop);
    face.setColorAt(1, kFaceBottom);
    // A new QImage has undefined pixels, so the face has to cover the whole picture before
    // anything else is drawn.
    p.fillRect(image.rect(), face);
    symbol(p);
    p.setFont(CjkFont(12, false));
    p.setPen(kInk);
    p.drawText(QRectF(0, 22, kButtonWidth, 15), Qt::AlignHCenter | Qt::AlignVCenter, words);
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

// ---------------------------------------------------------------------------------------------
// Lightning bolt, in a 0..1 box, used by the banner and the icon.

QPolygonF Bolt(const QRectF& box) {
    const QPointF pts[] = {{0.62, 0.00}, {0.14, 0.56}, {0.46, 0.56}, {0.34, 1.00},
                           {0.86, 0.40}, {0.54, 0.40}, {0.70, 0.00}};
    QPolygonF bolt;
    for (const QPointF& pt : pts) {
        bolt << QPointF(box.left() + pt.x() * box.width(), box.top() + pt.y() * box.height());
    }
    return bolt;
}

// ---------------------------------------------------------------------------------------------
// Banner: 290 x 36, 24-bit, dark blue with the program's heading in white.

QImage Banner() {
    constexpr int kWidth = 290, kHeight = 36;
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient sky(0, 0, 0, kHeight);
    sky.setColorAt(0.0, QColor(0x2a, 0x5c, 0xa8));
    sky.setColorAt(0.5, QColor(0x15, 0x3d, 0x7a));
    sky.setColorAt(1.0, QColor(0x0a, 0x24, 0x4d));
    p.fillRect(image.rect(), sky);
    // A thin light rule along the foot, as on a panel's name plate.
    p.fillRect(QRectF(0, kHeight - 2, kWidth, 1), QColor(0x6f, 0xa8, 0xe8));
    p.fillRect(QRectF(0, kHeight - 1, kWidth, 1), QColor(0x05, 0x14, 0x2c));

    // The bolts start at x = 16 and x = 258; the second ends at 274, which leaves the same
    // 16-pixel margin on the right.
    for (const qreal left : {16.0, kWidth - 16.0 - 16.0}) {
        p.setPen(QPen(kAmberDark, 1.0));
        p.setBrush(kAmber);
        p.drawPolygon(Bolt(QRectF(left, 6, 16, 23)));
    }

    QFont font = CjkFont(21, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
    p.setFont(font);
    // Leaves out the two foot rows, so the heading is centred in the 34 rows above the rule.
    const QRectF textBox(0, 0, kWidth, kHeight - 2);
    p.setPen(QColor(0x03, 0x10, 0x26));
    // The dark copy, one pixel right and down, must be drawn first to lie behind the white words
    // as a shadow.
    p.drawText(textBox.translated(1, 1), Qt::AlignCenter, QStringLiteral("直流电源监控系统"));
    p.setPen(Qt::white);
    p.drawText(textBox, Qt::AlignCenter, QStringLiteral("直流电源监控系统"));
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

// ---------------------------------------------------------------------------------------------
// Program icon: an upright battery with a lightning bolt, on a transparent ground. Drawn on a
// 32-unit grid with outlines on pixel edges; 16 px gets its own pixel-aligned drawing, since
// the scaled one blurs the bolt into the body there.

void DrawSmallIcon(QPainter& p) {
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    p.setBrush(QColor(0xa0, 0xa0, 0xa0));
    // A one-pixel pen centred on half coordinates fills whole pixels: this outline covers x 5 to
    // 11 and y 0 to 3. Whole coordinates would spread each edge over two half-tinted pixels.
    p.drawRect(QRectF(5.5, 0.5, 5, 2));
    const QRectF body(2.5, 2.5, 11, 13);
    QLinearGradient metal(body.topLeft(), body.topRight());
    metal.setColorAt(0.0, QColor(0x1b, 0x5e, 0x20));
    metal.setColorAt(0.4, QColor(0x43, 0xa0, 0x47));
    metal.setColorAt(1.0, QColor(0x1b, 0x5e, 0x20));
    p.setPen(QPen(QColor(0x0d, 0x30, 0x10), 1.0));
    p.setBrush(metal);
    p.drawRoundedRect(body, 1.5, 1.5);
    // At this size an outline would take up much of the bolt's few pixels, so it is fill alone.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xff, 0xd5, 0x4f));
    p.drawPolygon(Bolt(QRectF(3.5, 3.5, 9, 11.5)));
}

void DrawIcon(QPainter& p, int size) {
    // Scales pen widths along with the shapes: at 48 pixels the factor is 1.5, so a 1.0 outline
    // becomes 1.5 pixels wide.
    p.scale(size / 32.0, size / 32.0);
    // The cap reaches down to 5.5 and the body starts at 4.5; drawing the body second hides the
    // overlap.
    const QRectF cap(11.5, 1.5, 9, 4);
    const QRectF body(6.5, 4.5, 19, 26);
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.0));
    p.setBrush(QColor(0x9e, 0x9e, 0x9e));
    p.drawRoundedRect(cap, 1.2, 1.2);

    QLinearGradient metal(body.topLeft(), body.topRight());
    metal.setColorAt(0.0, QColor(0x1b, 0x5e, 0x20));
    metal.setColorAt(0.35, QColor(0x66, 0xbb, 0x6a));
    metal.setColorAt(1.0, QColor(0x1b, 0x5e, 0x20));
    p.setPen(QPen(QColor(0x10, 0x3a, 0x14), 1.0));
    p.setBrush(metal);
    p.drawRoundedRect(body, 3, 3);

    p.setPen(QPen(kAmberDark.darker(120), 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kAmber);
    p.drawPolygon(Bolt(QRectF(8.5, 7.5, 15, 20)));
}

QImage ProgramIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // Clears the undefined pixels of the new image; whatever stays unpainted is the icon's
    // transparent ground.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (size <= 16) {
        DrawSmallIcon(p);
    } else {
        DrawIcon(p, size);
    }
    p.end();
    // Painting used colours multiplied by alpha; this turns them back into plain colours beside
    // their alpha.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A Windows icon file holding the given images as 32-bit DIBs (colour with alpha, then the
// 1-bit mask), the form every resource compiler accepts.
QByteArray IcoFile(const QList<QImage>& images) {
    QByteArray header, bodies;
    const auto put16 = [](QByteArray& out, quint16 v) {
        char bytes[2];
        qToLittleEndian(v, bytes);
        out.append(bytes, 2);
    };
    const auto put32 = [](QByteArray& out, quint32 v) {
        char bytes[4];
        qToLittleEndian(v, bytes);
        out.append(bytes, 4);
    };
    put16(header, 0);
    put16(header, 1);  // icon
    put16(header, quint16(images.size()));
    // The first body follows the 6-byte header and all entries: with two images, at 6 + 32 = 38.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (const QImage& source : images) {
        // The loops below read each row as QRgb values, which needs this 32-bit layout whatever
        // format came in.
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        const int w = image.width(), h = image.height();
        // Mask rows are padded to whole 32-bit units: 16 or 32 pixels take 4 bytes, 48 take 8.
        const int maskStride = ((w + 31) / 32) * 4;
        QByteArray dib;
        put32(dib, 40);
        put32(dib, quint32(w));
        put32(dib, quint32(2 * h));  // colour and mask stacked
        put16(dib, 1);
        put16(dib, 32);
        put32(dib, 0);
        // Size of the pixel data without the 40-byte header: for 16 pixels, 1024 of colour and 64
        // of mask, 1088 in all.
        put32(dib, quint32(w * h * 4 + maskStride * h));
        put32(dib, 0);
        put32(dib, 0);
        put32(dib, 0);
        put32(dib, 0);
        // A positive height in the DIB header means bottom-up rows, so the last image row is
        // written first; the mask follows the same order.
        for (int y = h - 1; y >= 0; --y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                // Written byte by byte, so the file's blue, green, red, alpha order does not
                // depend on the host's byte order.
                const char bgra[4] = {char(qBlue(row[x])), char(qGreen(row[x])), char(qRed(row[x])),
                                      char(qAlpha(row[x]))};
                dib.append(bgra, 4);
            }
        }
        for (int y = h - 1; y >= 0; --y) {
            QByteArray mask(maskStride, '\0');
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                // Only fully transparent pixels are masked out; partly transparent edges rely on
                // their alpha. The leftmost pixel is the top bit: x = 10 sets 0x20 in byte 1.
                if (qAlpha(row[x]) == 0) {
                    mask[x / 8] = char(mask[x / 8] | (0x80 >> (x % 8)));
                }
            }
            dib.append(mask);
        }
        // The width and height fields are one byte each, and the format uses 0 for 256.
        header.append(char(w >= 256 ? 0 : w));
        header.append(char(h >= 256 ? 0 : h));
        header.append('\0');  // no palette
        header.append('\0');
        put16(header, 1);
        put16(header, 32);
        put32(header, quint32(dib.size()));
        put32(header, offset);
        // A 16-pixel image takes 40 + 1088 = 1128 bytes, so the one after it starts at 38 + 1128 =
        // 1166.
        offset += quint32(dib.size());
        bodies.append(dib);
    }
    return header + bodies;
}

bool WriteFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    // A write that takes fewer bytes than given counts as a failure, like a file that does not
    // open.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("wrote %s (%lld bytes)\n", qPrintable(path), static_cast<long long>(data.size()));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Must exist before the first font is used: Qt's font handling depends on it.
    QGuiApplication app(argc, argv);
    const QString outDir =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(LUMACOR_ART_DIR);
    // Qt silently substitutes another font for a missing one, so the resolved family is checked
    // before any file is written.
    if (QFontInfo(CjkFont(12, false)).family() != kCjkFamily) {
        std::fprintf(stderr, "font \"%s\" not installed (Debian: fonts-wqy-microhei)\n",
                     qPrintable(kCjkFamily));
        return 1;
    }
    QDir dir(outDir);
    // mkpath also succeeds for folders that already exist, so the tool can be run again over its
    // own output.
    if (!dir.mkpath(QStringLiteral("pictures")) || !dir.mkpath(QStringLiteral("icons"))) {
        std::fprintf(stderr, "cannot create folders under %s\n", qPrintable(outDir));
        return 1;
    }

    bool ok = true;
    // The &= operator does not short-circuit: after one failure the remaining files are still
    // drawn and written, and the exit code is 1.
    ok &= Save(ButtonPicture(DrawGear, QStringLiteral("系统设置")),
               dir.filePath(QStringLiteral("pictures/159.png")));
    ok &= Save(ButtonPicture(DrawSliders, QStringLiteral("遥  调")),
               dir.filePath(QStringLiteral("pictures/160.png")));
    ok &= Save(ButtonPicture(DrawPowerSymbol, QStringLiteral("遥  控")),
               dir.filePath(QStringLiteral("pictures/161.png")));
    ok &= Save(Banner(), dir.filePath(QStringLiteral("pictures/162.png")));
    for (const int size : {16, 32, 48, 256}) {
        ok &= Save(ProgramIcon(size), dir.filePath(QStringLiteral("icons/149-%1.png").arg(size)));
    }
    // Only the two small sizes go into the .ico; 48 and 256 exist as PNG files alone.
    ok &= WriteFile(dir.filePath(QStringLiteral("icons/149.ico")),
                    IcoFile({ProgramIcon(16), ProgramIcon(32)}));
    return ok ? 0 : 1;
}
