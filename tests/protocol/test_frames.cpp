/*
 * Pins the bytes of request frames, and of the checksum at their end, against fixed hex text. A
 * table runs the request builders through one comparison; the other tests call the checksum
 * functions on buffers made here. The checksum is written in place over a frame's last two bytes,
 * so a buffer must already have room for it.
 */
#include <QTest>

#include "protocol/crc.h"
#include "protocol/requests.h"
#include "support/hex.h"

using namespace lumacor;
using lumacor::test::Hex;
using lumacor::test::ToHex;

class TestFrames : public QObject {
    Q_OBJECT

  private slots:
    void requestBytes_data();
    void requestBytes();
    void crcCheckValue();
    void setFrameCrcCoversAllButLastTwo();
    void twoByteFrameGetsFFFF();
    void zeroBytesTakePart();
    void newAddressChangesOnlyAddressAndCrc();
};

void TestFrames::requestBytes_data() {
    QTest::addColumn<RequestFrame>("frame");
    QTest::addColumn<QString>("expected");
    // The expected hex is also the row's name, so a failure shows which frame was wanted.
    const auto row = [](const char* hex, RequestFrame frame) {
        QTest::newRow(hex) << frame << QString::fromLatin1(hex);
    };
    row("01 03 00 00 00 22 C5 D3", MeasurementRequest(1));
    row("02 03 00 00 00 22 C5 E0", MeasurementRequest(2));
    row("01 02 01 00 00 10 78 3A", StatusRequest(1));
    row("02 02 01 00 00 10 78 09", StatusRequest(2));
    row("01 04 00 00 00 13 B1 C7", CellVoltageRequest(1, BatteryGroup::kGroup1));
    row("01 05 00 00 00 13 8C 07", CellVoltageRequest(1, BatteryGroup::kGroup2));
    // The value comes from InitialSetPointValue, so a changed starting value fails this row too.
    row("01 06 00 61 00 4B 98 23",
        SetPointWrite(1, SetPoint::kControlBusVoltage,
                      InitialSetPointValue(SetPoint::kControlBusVoltage)));
    row("01 06 00 57 00 64 39 F1", SetPointWrite(1, SetPoint::kEqualiseVoltage,
                                                 InitialSetPointValue(SetPoint::kEqualiseVoltage)));
    row("01 06 00 5D 00 57 59 E6",
        SetPointWrite(1, SetPoint::kFloatVoltage, InitialSetPointValue(SetPoint::kFloatVoltage)));
    row("01 0F 00 01 FF 00 45 FB", RemoteControlWrite(1, 1, kRemoteOn));
    row("01 0F 00 10 00 00 54 0E", RemoteControlWrite(1, kBatteryGroup1Target, kRemoteFloat));
}

void TestFrames::requestBytes() {
    QFETCH(RequestFrame, frame);
    QFETCH(QString, expected);
    QCOMPARE(ToHex(frame), expected);
}

void TestFrames::crcCheckValue() {
    // 0x4B37 is the well-known check value of CRC-16/MODBUS for these nine ASCII digits.
    const std::string digits = "123456789";
    const std::vector<std::uint8_t> bytes(digits.begin(), digits.end());
    QCOMPARE(Crc16Modbus(bytes), std::uint16_t{0x4B37});
}

void TestFrames::setFrameCrcCoversAllButLastTwo() {
    // AA 55 stands where the checksum goes and must not affect it.
    auto frame = Hex("01 03 00 00 00 22 AA 55");
    SetFrameCrc(frame);
    QCOMPARE(ToHex(frame), QStringLiteral("01 03 00 00 00 22 C5 D3"));

    std::vector<std::uint8_t> reply(39);
    for (std::size_t i = 0; i < reply.size(); ++i) {
        // The 37 summed bytes run 1, 8, 15 up to 253 with no repeat.
        reply[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    const std::vector<std::uint8_t> before = reply;
    SetFrameCrc(reply);
    QVERIFY(std::equal(before.begin(), before.begin() + 37, reply.begin()));
    const std::uint16_t crc = Crc16Modbus(std::span(before).first(37));
    // Low byte first: a sum of 0x4B37 would end the frame as 37 4B.
    QCOMPARE(reply[37], static_cast<std::uint8_t>(crc & 0xFF));
    QCOMPARE(reply[38], static_cast<std::uint8_t>(crc >> 8));
    QVERIFY(CheckFrameCrc(reply, 39));
}

void TestFrames::twoByteFrameGetsFFFF() {
    // Nothing precedes the checksum here, so the CRC's starting value FFFF replaces 12 34.
    std::vector<std::uint8_t> frame{0x12, 0x34};
    SetFrameCrc(frame);
    QCOMPARE(ToHex(frame), QStringLiteral("FF FF"));
}

void TestFrames::zeroBytesTakePart() {
    // With the last two bytes left for the checksum, the sums cover 01 00 and 01 00 00 00.
    auto shorter = Hex("01 00 00 00");
    auto longer = Hex("01 00 00 00 00 00");
    SetFrameCrc(shorter);
    SetFrameCrc(longer);
    // Had the zeros been skipped or ended the frame, both sums would be the CRC of "01".
    QVERIFY(shorter[2] != longer[4] || shorter[3] != longer[5]);
}

void TestFrames::newAddressChangesOnlyAddressAndCrc() {
    RequestFrame frame = MeasurementRequest(1);
    // The checksum must be renewed along with the address, or the frame would still end in D3.
    SetRequestAddress(frame, 2);
    QCOMPARE(ToHex(frame), QStringLiteral("02 03 00 00 00 22 C5 E0"));
    SetRequestAddress(frame, 1);
    QCOMPARE(ToHex(frame), QStringLiteral("01 03 00 00 00 22 C5 D3"));
}

QTEST_APPLESS_MAIN(TestFrames)
#include "test_frames.moc"
