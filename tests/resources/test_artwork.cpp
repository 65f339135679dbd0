#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QSize>
#include <QTest>

// The pictures and icon are loaded by number from the resource compiled into the resources
// library; these tests link nothing else, so they also show that a static link brings it along.
class TestArtwork : public QObject {
    Q_OBJECT

  private slots:
    void pictures_data();
    void pictures();
    void buttonPicturesShowWordsBelowSymbol_data();
    void buttonPicturesShowWordsBelowSymbol();
    void bannerHasLightHeadingOnDarkGround();
    void iconFileHoldsTheSmallIconSizes();
};

namespace {

int DistinctColours(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            colours.insert(image.pixel(x, y));
        }
    }
    return int(colours.size());
}

// Share of the pixels of `area` darker (or lighter) than the threshold, by grey level.
double Share(const QImage& image, const QRect& area, bool dark, int threshold) {
    int hits = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const int grey = qGray(image.pixel(x, y));
            hits += dark ? grey < threshold : grey > threshold;
        }
    }
    return double(hits) / (area.width() * area.height());
}

}  // namespace

void TestArtwork::pictures_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("159") << ":/lumacor/pictures/159.png" << QSize(64, 38) << false;
    QTest::newRow("160") << ":/lumacor/pictures/160.png" << QSize(64, 38) << false;
    QTest::newRow("161") << ":/lumacor/pictures/161.png" << QSize(64, 38) << false;
    QTest::newRow("162") << ":/lumacor/pictures/162.png" << QSize(290, 36) << false;
    for (const int n : {16, 32, 48, 256}) {
        const QString path = QStringLiteral(":/lumacor/icons/149-%1.png").arg(n);
        QTest::newRow(qPrintable(path)) << path << QSize(n, n) << true;
    }
}

// The button pictures and the banner are opaque 24-bit images; the icon has a transparent
// ground. None of them is a blank fill.
void TestArtwork::pictures() {
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QFETCH(bool, alpha);
    QVERIFY(QFile::exists(path));
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    QCOMPARE(image.hasAlphaChannel(), alpha);
    if (!alpha) {
        QCOMPARE(image.depth(), 32);  // 24-bit colour, read into a 32-bit image
        QCOMPARE(image.format(), QImage::Format_RGB32);
    } else {
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 255);
    }
    QVERIFY(DistinctColours(image) > 16);
}

void TestArtwork::buttonPicturesShowWordsBelowSymbol_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("159") << ":/lumacor/pictures/159.png";
    QTest::newRow("160") << ":/lumacor/pictures/160.png";
    QTest::newRow("161") << ":/lumacor/pictures/161.png";
}

// A light face with a symbol in the upper part and dark words in the lower part, and a clear
// line between them so that neither runs into the other.
void TestArtwork::buttonPicturesShowWordsBelowSymbol() {
    QFETCH(QString, path);
    const QImage image(path);
    QVERIFY(!image.isNull());
    QVERIFY(qGray(image.pixel(1, 1)) > 200);
    QVERIFY(qGray(image.pixel(62, 36)) > 200);
    const QRect symbol(0, 0, 64, 21);
    const QRect words(0, 23, 64, 15);
    QVERIFY(Share(image, symbol, true, 160) > 0.04);
    QVERIFY(Share(image, words, true, 110) > 0.05);
    QCOMPARE(Share(image, QRect(0, 21, 64, 1), true, 160), 0.0);
}

void TestArtwork::bannerHasLightHeadingOnDarkGround() {
    const QImage image(QStringLiteral(":/lumacor/pictures/162.png"));
    QVERIFY(!image.isNull());
    QVERIFY(Share(image, image.rect(), true, 110) > 0.6);
    // The heading stands in the middle of the banner, white on the blue.
    QVERIFY(Share(image, QRect(70, 6, 150, 24), false, 220) > 0.1);
}

// The .ico stays next to the PNGs for a Windows resource script; it must hold the same 16 and
// 32 px images as the PNGs, pixel for pixel.
void TestArtwork::iconFileHoldsTheSmallIconSizes() {
    const QString dir = QStringLiteral(LUMACOR_ART_DIR);
    QImageReader reader(dir + QStringLiteral("/icons/149.ico"), "ico");
    QCOMPARE(reader.imageCount(), 2);
    QList<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage fromIco = reader.read().convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!fromIco.isNull(), qPrintable(reader.errorString()));
        sizes << fromIco.width();
        const QImage png = QImage(QStringLiteral(":/lumacor/icons/149-%1.png").arg(fromIco.width()))
                               .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(fromIco, png);
    }
    QCOMPARE(sizes, (QList<int>{16, 32}));
}

QTEST_MAIN(TestArtwork)
#include "test_artwork.moc"
