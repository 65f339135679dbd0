/*
 * Tests the two steps from typed text to the byte sent for a set point. ParseSetpointVolts() reads
 * a leading integer and gives nothing when the number does not fit an int; SetpointValueByte()
 * gives the byte for a value inside the range of its set point and nothing otherwise. Both are
 * driven by tables of texts, with RangeOf() finding the range for a row.
 */
#include <QTest>

#include "windows/setpoint_range.h"

using namespace lumacor;

namespace {

const SetpointRange& RangeOf(SetPoint setPoint) {
    for (const SetpointRange& range : kSetpointRanges) {
        if (range.setPoint == setPoint) {
            return range;
        }
    }
    // qFatal() ends the program, so no return is needed after it.
    qFatal("no range for a set point");
}

}  // namespace

// Lets SetPoint be used as a test data column. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(lumacor::SetPoint)

class TestSetpointRange : public QObject {
    Q_OBJECT

  private slots:
    void valueByte_data();
    void valueByte();
    void leadingInteger_data();
    void leadingInteger();
};

// -1 in `expected` means rejected.
void TestSetpointRange::valueByte_data() {
    QTest::addColumn<SetPoint>("setPoint");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    const auto bus = SetPoint::kControlBusVoltage;
    const auto equalise = SetPoint::kEqualiseVoltage;
    const auto floatCharge = SetPoint::kFloatVoltage;
    // The byte is volts minus 155 for all three set points: 198 gives 43, 242 gives 87, 290 gives
    // 135. Each range is tried at both bounds and one volt beyond them.
    QTest::newRow("control bus 198 lowest") << bus << "198" << 43;
    QTest::newRow("control bus 242 highest") << bus << "242" << 87;
    QTest::newRow("control bus 197") << bus << "197" << -1;
    QTest::newRow("control bus 243") << bus << "243" << -1;
    QTest::newRow("control bus 230 initial") << bus << "230" << 75;
    QTest::newRow("equalise 220 lowest") << equalise << "220" << 65;
    QTest::newRow("equalise 290 highest") << equalise << "290" << 135;
    QTest::newRow("equalise 219") << equalise << "219" << -1;
    QTest::newRow("equalise 291") << equalise << "291" << -1;
    QTest::newRow("float 220 lowest") << floatCharge << "220" << 65;
    QTest::newRow("float 260 highest") << floatCharge << "260" << 105;
    QTest::newRow("float 219") << floatCharge << "219" << -1;
    QTest::newRow("float 261") << floatCharge << "261" << -1;
    // ParseSetpointVolts() reads text without digits as 0, which lies below all three ranges.
    QTest::newRow("empty") << bus << "" << -1;
    QTest::newRow("0") << equalise << "0" << -1;
    QTest::newRow("30 digits") << floatCharge << QString(30, u'9') << -1;
    // Numbers that would wrap round to 230 in 32 or 64 bits must not pass for 230.
    QTest::newRow("2^32 + 230") << bus << "4294967526" << -1;
    QTest::newRow("2^64 + 230") << bus << "18446744073709551846" << -1;
    QTest::newRow("negative 230") << bus << "-230" << -1;
    QTest::newRow("leading zeros") << bus << "000230" << 75;
    QTest::newRow("white space and sign before") << equalise << " \t+255" << 100;
    QTest::newRow("digits end at the first other character") << floatCharge << "242V" << 87;
}

void TestSetpointRange::valueByte() {
    QFETCH(SetPoint, setPoint);
    QFETCH(QString, text);
    QFETCH(int, expected);
    const std::optional<std::uint8_t> value = SetpointValueByte(RangeOf(setPoint), text);
    if (expected < 0) {
        // value_or(0) because the message may be built even when the value is empty, as it should
        // be here.
        QVERIFY2(!value, qPrintable(QString("accepted as %1").arg(value.value_or(0))));
    } else {
        QVERIFY(value.has_value());
        QCOMPARE(int(*value), expected);
    }
}

void TestSetpointRange::leadingInteger_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<int>("expected");

    // Text without a number is not a failure: it fits and reads as 0. Only a number outside int
    // gives no value.
    QTest::newRow("no digits") << "abc" << true << 0;
    QTest::newRow("sign alone") << "-" << true << 0;
    QTest::newRow("two signs") << "+-5" << true << 0;
    QTest::newRow("space after the sign ends it") << "- 5" << true << 0;
    QTest::newRow("newline and form feed skipped") << "\n\f12" << true << 12;
    QTest::newRow("int max") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 by itself does not fit an int.
    QTest::newRow("int min") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("int max + 1") << "2147483648" << false << 0;
    QTest::newRow("int min - 1") << "-2147483649" << false << 0;
    // Leading zeros do not count towards overflow, however many there are.
    QTest::newRow("long run of zeros still fits") << QString(40, u'0') + "7" << true << 7;
    // Unicode also classes these as digits, so a test by character class would wrongly read 230.
    QTest::newRow("full-width digits are not digits") << "２３０" << true << 0;
}

void TestSetpointRange::leadingInteger() {
    QFETCH(QString, text);
    QFETCH(bool, fits);
    QFETCH(int, expected);
    const std::optional<int> parsed = ParseSetpointVolts(text);
    QCOMPARE(parsed.has_value(), fits);
    // For a number that does not fit there is no value to read, and `expected` is just a filler.
    if (fits) {
        QCOMPARE(*parsed, expected);
    }
}

QTEST_APPLESS_MAIN(TestSetpointRange)
#include "test_setpoint_range.moc"
