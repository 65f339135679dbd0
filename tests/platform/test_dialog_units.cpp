/*
 * Checks the conversion from dialog units to pixels from the bottom up: first the rounding
 * multiply-divide, then the base units taken from given numbers or from a real font, then the
 * sizes and rectangles built on them. The last slot checks which font families a dialog face name
 * resolves to. Font-based expectations are computed from the metrics of the font in use, so they
 * hold whatever fonts are installed, while fixed base units pin exact pixel values. The slots
 * share no state.
 */
#include <QFontDatabase>
#include <QFontMetrics>
#include <QTest>

#include "platform/dialog_units.h"

using namespace lumacor::platform;

class TestDialogUnits : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test runs a slot once per row of the function with the same name plus _data, so the two
    // names must stay paired and each QFETCH must match a column's name and type.
    void mulDivRounds_data();
    void mulDivRounds();
    void baseUnitsFromMetrics_data();
    void baseUnitsFromMetrics();
    void baseUnitsFromFontMetrics_data();
    void baseUnitsFromFontMetrics();
    void mainWindowSize();
    void rectConvertsEachFieldSeparately();
    void dialogFonts();
};

void TestDialogUnits::mulDivRounds_data() {
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("expected");
    QTest::newRow("exact") << 8 << 6 << 4 << 12;
    QTest::newRow("below half") << 1 << 5 << 4 << 1;      // 1.25
    QTest::newRow("half rounds up") << 1 << 6 << 4 << 2;  // 1.5
    QTest::newRow("above half") << 7 << 7 << 4 << 12;     // 12.25
    QTest::newRow("negative half away from zero") << -1 << 6 << 4 << -2;
    QTest::newRow("negative divisor") << 3 << 6 << -4 << -5;  // -4.5
    // The product is 10,000,000,000, so it needs a 64-bit intermediate although the result fits in
    // an int.
    QTest::newRow("no 32-bit overflow") << 100000 << 100000 << 100000 << 100000;
    // A zero divisor must return -1 rather than divide.
    QTest::newRow("divisor zero") << 5 << 5 << 0 << -1;
}

void TestDialogUnits::mulDivRounds() {
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, c);
    QFETCH(int, expected);
    QCOMPARE(MulDiv(a, b, c), expected);
}

void TestDialogUnits::baseUnitsFromMetrics_data() {
    QTest::addColumn<int>("alphabetWidth");
    QTest::addColumn<int>("averageWidth");
    // (w / 26 + 1) / 2 with integer division: the halves of 52 letters, rounded.
    QTest::newRow("312 px: 6") << 312 << 6;
    QTest::newRow("337 px: 6") << 337 << 6;  // 337 / 26 = 12 → 6
    QTest::newRow("338 px: 7") << 338 << 7;  // 13 → 7
    QTest::newRow("363 px: 7") << 363 << 7;  // 13 → 7
    QTest::newRow("364 px: 7") << 364 << 7;  // 14 → 7
    QTest::newRow("390 px: 8") << 390 << 8;  // 15 → 8
}

void TestDialogUnits::baseUnitsFromMetrics() {
    QFETCH(int, alphabetWidth);
    QFETCH(int, averageWidth);
    const DialogUnits units = DialogUnits::FromMetrics(alphabetWidth, 15);
    QCOMPARE(units.AverageCharWidth(), averageWidth);
    QCOMPARE(units.CharHeight(), 15);
}

void TestDialogUnits::baseUnitsFromFontMetrics_data() {
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("points");
    QTest::newRow("宋体 9") << QStringLiteral("宋体") << 9;
    QTest::newRow("System 10") << QStringLiteral("System") << 10;
}

void TestDialogUnits::baseUnitsFromFontMetrics() {
    QFETCH(QString, face);
    QFETCH(int, points);
    const QFont font = DialogFont(face, points);
    const QFontMetrics metrics(font);
    const int alphabet = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet));
    // A width of 0 would make the expected value (0 / 26 + 1) / 2 = 0, and the comparison below
    // could pass with nothing measured.
    QVERIFY(alphabet > 0);

    const DialogUnits units = DialogUnits::FromFont(font);
    QCOMPARE(units.AverageCharWidth(), (alphabet / 26 + 1) / 2);
    QCOMPARE(units.CharHeight(), metrics.height());
}

void TestDialogUnits::mainWindowSize() {
    const DialogUnits units = DialogUnits::FromFont(DialogFont(QStringLiteral("宋体"), 9));
    // A horizontal unit is a quarter of the average width and a vertical one an eighth of the
    // height. Both fractions are doubled below, and half the divisor is added before the integer
    // division to round.
    const int w = units.AverageCharWidth();
    const int h = units.CharHeight();
    // Rounded to the nearest pixel, halves up.
    QCOMPARE(units.Size(485, 347), QSize((w * 485 * 2 + 4) / 8, (h * 347 * 2 + 8) / 16));

    const DialogUnits known(6, 12);
    QCOMPARE(known.Size(485, 347), QSize(728, 521));  // 727.5 and 520.5 round up
}

void TestDialogUnits::rectConvertsEachFieldSeparately() {
    // The right edge 174 → 304.5 rounds to 305, and 305 - 236 = 69.
    const DialogUnits units(7, 13);
    // x 135 → 236.25, width 39 → 68.25: a width taken from the converted right edge would be 69.
    QCOMPARE(units.Rect(135, 42, 39, 16), QRect(236, 68, 68, 26));
}

void TestDialogUnits::dialogFonts() {
    const QStringList fallbacks = {"SimSun", "NSimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC",
                                   "Noto Sans SC"};
    const QFont song = DialogFont(QStringLiteral("宋体"), 9);
    QCOMPARE(song.families(), fallbacks);
    QCOMPARE(song.pointSize(), 9);

    // System puts the desktop's general font ahead of the same fallbacks, and the order counts in
    // the comparison.
    const QFont system = DialogFont(QStringLiteral("System"), 10);
    QCOMPARE(
        system.families(),
        QStringList{QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()} + fallbacks);
    QCOMPARE(system.pointSize(), 10);

    const DialogTemplate settings{132, "系统设置", 200, 96, "System", 10, kDialogNone, {}};
    QCOMPARE(DialogFontOf(settings), system);
}

// Creates the application object before the slots run, which the font classes need.
QTEST_MAIN(TestDialogUnits)
#include "test_dialog_units.moc"
