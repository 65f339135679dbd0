/*
 * Exercises the simulated panel by feeding it request frames and reading its reply bytes, with no
 * serial line involved. Serve() answers the supported reads, carries out writes without a reply
 * and ignores what it does not know. Measurement reads through Serve() also move the simulated
 * values on, so tests that need drift or settling call it in a loop. StatusReply() and
 * MeasurementReply() build a frame from the current state and serve to inspect the model before
 * and after. Random variation comes from the seed, which makes a run repeatable.
 */
#include <QTest>

#include "protocol/crc.h"
#include "protocol/requests.h"
#include "sim/panel_model.h"
#include "support/hex.h"

using namespace lumacor;
using lumacor::test::ToHex;

namespace {

// Words are sent high byte first, so the bytes 80 0C give 0x800C. The offset counts from the start
// of the frame, where the data begins at 3.
std::uint16_t WordAt(const std::vector<std::uint8_t>& reply, std::size_t offset) {
    return static_cast<std::uint16_t>(reply[offset] << 8 | reply[offset + 1]);
}

int SignedTenthsAt(const std::vector<std::uint8_t>& reply, std::size_t offset) {
    const std::uint16_t word = WordAt(reply, offset);
    // The top bit is a sign and the other 15 are the magnitude: 0x800C gives -12. Read as two's
    // complement it would be -32756.
    return word & 0x8000 ? -(word & 0x7FFF) : word;
}

}  // namespace

class TestPanelModel : public QObject {
    Q_OBJECT

  private slots:
    void readsGetFramedReplies_data();
    void readsGetFramedReplies();
    void unsupportedRequestsGetNothing_data();
    void unsupportedRequestsGetNothing();
    void measurementLayout();
    void batteryCurrentIsSignAndMagnitude_data();
    void batteryCurrentIsSignAndMagnitude();
    void initialState();
    void writesChangeState_data();
    void writesChangeState();
    void setPointsAndChargeModePullValues();
    void sameSeedSameRun();
    void valuesStayPlausible_data();
    void valuesStayPlausible();
    void occasionalAlarmsComeAndGo();
};

void TestPanelModel::readsGetFramedReplies_data() {
    QTest::addColumn<RequestFrame>("request");
    QTest::addColumn<int>("length");
    const auto row = [](RequestFrame request, int length) {
        QTest::newRow(qPrintable(ToHex(request))) << request << length;
    };
    // Lengths are for the whole frame: 3 bytes in front, the data and 2 CRC bytes. 39 leaves 34
    // data bytes, the 17 words checked in measurementLayout().
    row(MeasurementRequest(1), 39);
    row(StatusRequest(1), 21);
    row(CellVoltageRequest(1, BatteryGroup::kGroup1), 24);
    row(CellVoltageRequest(1, BatteryGroup::kGroup2), 24);
    // Addresses other than 1 are answered too, and the reply must carry the address that was
    // asked.
    row(MeasurementRequest(7), 39);
    row(StatusRequest(255), 21);
}

void TestPanelModel::readsGetFramedReplies() {
    QFETCH(RequestFrame, request);
    QFETCH(int, length);
    PanelModel model;
    const auto reply = model.Serve(request);
    QVERIFY(reply.has_value());
    QCOMPARE(int(reply->size()), length);
    QCOMPARE((*reply)[0], request[0]);
    QCOMPARE((*reply)[1], request[1]);
    // The third byte counts the data alone, so address, function, the count itself and the two CRC
    // bytes are left out: 39 - 5 = 34.
    QCOMPARE(int((*reply)[2]), length - 5);
    QVERIFY(CheckFrameCrc(*reply, reply->size()));
}

void TestPanelModel::unsupportedRequestsGetNothing_data() {
    QTest::addColumn<RequestFrame>("request");
    const auto row = [](RequestFrame request) {
        QTest::newRow(qPrintable(ToHex(request))) << request;
    };
    row(MakeRequest(1, 0x03, 0x0000, 0x0010));  // measurement read of the wrong length
    row(MakeRequest(1, 0x02, 0x0000, 0x0010));  // status read from the wrong start
    row(MakeRequest(1, 0x04, 0x0000, 0x0022));
    row(MakeRequest(1, 0x07, 0x0000, 0x0001));  // unknown function
    row(MakeRequest(1, 0x06, 0x0062, 0x0040));  // unknown set-point register
    row(MakeRequest(1, 0x0F, 0x0010, 0x1234));  // unknown remote-control state
}

void TestPanelModel::unsupportedRequestsGetNothing() {
    QFETCH(RequestFrame, request);
    PanelModel model;
    // A copy taken before the request serves as the reference: a request that gets no answer must
    // not have changed the state either.
    const PanelModel before = model;
    QVERIFY(!model.Serve(request).has_value());
    // Both replies are compared, as a request could disturb the status without touching the
    // measurements, or the other way round.
    QCOMPARE(ToHex(model.StatusReply(1)), ToHex(before.StatusReply(1)));
    QCOMPARE(ToHex(model.MeasurementReply(1)), ToHex(before.MeasurementReply(1)));
}

void TestPanelModel::measurementLayout() {
    PanelModel model;
    PanelMeasurements& values = model.Measurements();
    // The values count up from 101 in the order of the words in the frame, so a swapped pair or a
    // shifted field shows up as a wrong number at its own position.
    values.acLine1 = {101, 102, 103};
    values.acLine2 = {104, 105, 106};
    values.sections[0] = {107, 108, 109, 110, 111};
    values.sections[1] = {112, 113, 114, 115, 116};
    values.temperature = 117;
    const std::vector<std::uint8_t> reply = model.MeasurementReply(1);
    // Per section: battery current, control-bus voltage, closing-bus voltage, battery voltage,
    // control-bus current, each high byte first.
    for (std::uint16_t n = 0; n < 17; ++n) {
        // The 17 words are 3 + 3 AC voltages, 5 per section for two sections, and the temperature.
        // For n = 16 the offset is 3 + 32 = 35 and the value 117, the temperature.
        QCOMPARE(WordAt(reply, 3 + 2 * n), std::uint16_t(101 + n));
    }
    QVERIFY(CheckFrameCrc(reply, reply.size()));
}

void TestPanelModel::batteryCurrentIsSignAndMagnitude_data() {
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("tenths");
    QTest::addColumn<QString>("bytes");
    QTest::newRow("1.2 A") << 0 << 12 << "00 0C";
    QTest::newRow("-1.2 A") << 0 << -12 << "80 0C";
    QTest::newRow("0.0 A") << 0 << 0 << "00 00";
    // 32767 is the largest magnitude that fits in the 15 bits beside the sign, so these two rows
    // mark the ends of the range.
    QTest::newRow("3276.7 A") << 0 << 32767 << "7F FF";
    QTest::newRow("-3276.7 A") << 0 << -32767 << "FF FF";
    // 3000 is 0x0BB8, and the sign bit makes it 0x8BB8.
    QTest::newRow("-300.0 A, section 2") << 1 << -3000 << "8B B8";
}

void TestPanelModel::batteryCurrentIsSignAndMagnitude() {
    QFETCH(int, section);
    QFETCH(int, tenths);
    QFETCH(QString, bytes);
    PanelModel model;
    model.Measurements().sections[section].batteryCurrentTenths = static_cast<std::int16_t>(tenths);
    const std::vector<std::uint8_t> reply = model.MeasurementReply(1);
    // The current is the first word of its section. Section 1 follows six AC words, 3 + 2 * 6 =
    // 15, and section 2 follows five more, 15 + 2 * 5 = 25.
    const std::size_t offset = section == 0 ? 15 : 25;
    QCOMPARE(ToHex(std::span(reply).subspan(offset, 2)), bytes);
}

void TestPanelModel::initialState() {
    const PanelModel model;
    const std::vector<std::uint8_t> status = model.StatusReply(1);
    // The eight bytes from offset 3 hold the alarms; the tests further down read the same range.
    QCOMPARE(ToHex(std::span(status).subspan(3, 8)),
             QString("00 00 00 00 00 00 00 00"));  // no alarm
    QVERIFY(model.ModuleListed(1) && model.ModuleOn(1) && !model.ModuleFault(1));
    QCOMPARE(status[11], std::uint8_t(0x0F));
    QCOMPARE(status[17], std::uint8_t(0x01));  // line 1 working, both groups floating
    QCOMPARE(model.SetPointVolts(SetPoint::kControlBusVoltage), 230);
    QCOMPARE(model.SetPointVolts(SetPoint::kEqualiseVoltage), 255);
    QCOMPARE(model.SetPointVolts(SetPoint::kFloatVoltage), 242);
}

void TestPanelModel::writesChangeState_data() {
    QTest::addColumn<RequestFrame>("write");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("set");
    // The offset and mask pick the bit of the status reply that the write must change, and the
    // last argument is its value afterwards.
    const auto row = [](const char* name, RequestFrame write, int offset, int mask, bool set) {
        QTest::newRow(name) << write << offset << mask << set;
    };
    // Module n has bit n - 1, counted through bytes 13 and 14. Module 4 is therefore 0x08 in byte
    // 13, and module 15 has bit 14, which is 0x40 in byte 14.
    row("module 1 off", RemoteControlWrite(1, 1, kRemoteOff), 13, 0x01, false);
    row("module 4 on", RemoteControlWrite(1, 4, kRemoteOn), 13, 0x08, true);
    row("module 15 on", RemoteControlWrite(1, 15, kRemoteOn), 14, 0x40, true);
    row("group 1 equalise", RemoteControlWrite(1, kBatteryGroup1Target, kRemoteEqualise), 17, 0x04,
        true);
    row("group 2 equalise", RemoteControlWrite(1, kBatteryGroup2Target, kRemoteEqualise), 17, 0x08,
        true);
}

void TestPanelModel::writesChangeState() {
    QFETCH(RequestFrame, write);
    QFETCH(int, offset);
    QFETCH(int, mask);
    QFETCH(bool, set);
    PanelModel model;
    const std::vector<std::uint8_t> before = model.StatusReply(1);
    // The bit must start at the opposite value, or the check after the write would prove nothing.
    QCOMPARE(bool(before[offset] & mask), !set);
    // Writes are carried out without a reply, so an empty result says nothing about success; the
    // status read next does.
    QVERIFY(!model.Serve(write).has_value());
    std::vector<std::uint8_t> after = model.StatusReply(1);
    QCOMPARE(bool(after[offset] & mask), set);
    // Nothing else changes: a switched-off module stays listed, for one.
    after[offset] = static_cast<std::uint8_t>(after[offset] ^ mask);
    // The CRC covers the changed bit and so differs as well. With the bit flipped back and the old
    // CRC copied in, the frames are equal only if no other bit has changed.
    std::copy(before.end() - 2, before.end(), after.end() - 2);
    QCOMPARE(ToHex(after), ToHex(before));

    // Switching back restores the bit.
    RequestFrame back = write;
    // The high value byte selects the state, 0xFF for on or equalise and 0x00 for the opposite, so
    // swapping it reverses the write.
    back[frame_offset::kValueHigh] = set ? 0x00 : 0xFF;
    // The frame was altered after it was built, so its CRC has to be computed again.
    SetFrameCrc(back);
    QVERIFY(!model.Serve(back).has_value());
    QCOMPARE(bool(model.StatusReply(1)[offset] & mask), !set);
}

void TestPanelModel::setPointsAndChargeModePullValues() {
    PanelModel model;
    // Set points are sent as volts above 155: 198 V goes out as 43, 290 V as 135 and 220 V as 65.
    QVERIFY(!model.Serve(SetPointWrite(1, SetPoint::kControlBusVoltage, 198 - 155)).has_value());
    QVERIFY(!model.Serve(SetPointWrite(1, SetPoint::kEqualiseVoltage, 290 - 155)).has_value());
    QVERIFY(!model.Serve(SetPointWrite(1, SetPoint::kFloatVoltage, 220 - 155)).has_value());
    QCOMPARE(model.SetPointVolts(SetPoint::kControlBusVoltage), 198);
    QCOMPARE(model.SetPointVolts(SetPoint::kEqualiseVoltage), 290);
    QCOMPARE(model.SetPointVolts(SetPoint::kFloatVoltage), 220);
    model.Serve(RemoteControlWrite(1, kBatteryGroup2Target, kRemoteEqualise));
    // The values approach their targets step by step with each measurement read, so they need
    // several reads to settle before they are compared.
    for (int read = 0; read < 30; ++read) {
        model.Serve(MeasurementRequest(1));
    }
    const std::vector<std::uint8_t> reply = model.MeasurementReply(1);
    // Offsets are the section start plus the place of the word: 15 + 2 for the control bus, 15 + 6
    // and 25 + 6 for the batteries.
    QVERIFY(qAbs(WordAt(reply, 17) - 198) <= 1);  // section 1 control bus
    QVERIFY(qAbs(WordAt(reply, 21) - 220) <= 1);  // section 1 battery, floating
    QVERIFY(qAbs(WordAt(reply, 31) - 290) <= 1);  // section 2 battery, equalising
    QVERIFY(SignedTenthsAt(reply, 25) > SignedTenthsAt(reply, 15));  // equalising draws more
    const auto& cells2 = model.Cells(BatteryGroup::kGroup2);
    // 290 / 18 is about 16.1 V, or 161 in tenths, while float charge at 220 V would give about
    // 12.2 V. The smallest cell is tested, so all of the group must have followed.
    QVERIFY(*std::min_element(cells2.begin(), cells2.end()) > 150);  // 290 V over 18 cells
}

void TestPanelModel::sameSeedSameRun() {
    const auto run = [](std::uint64_t seed) {
        PanelModel model(seed);
        QString text;
        for (int read = 0; read < 50; ++read) {
            // The optional is dereferenced without a check, which holds because both requests are
            // among the supported ones tested above.
            text += ToHex(*model.Serve(MeasurementRequest(1)));
            text += ToHex(*model.Serve(CellVoltageRequest(1, BatteryGroup::kGroup1)));
        }
        return text;
    };
    QCOMPARE(run(42), run(42));
    // Guards against a seed that is ignored, which the comparison above would not notice.
    QVERIFY(run(42) != run(43));
}

void TestPanelModel::valuesStayPlausible_data() {
    QTest::addColumn<quint64>("seed");
    QTest::newRow("seed 1") << quint64(1);
    QTest::newRow("seed 2024") << quint64(2024);
    QTest::newRow("seed max") << quint64(UINT64_MAX);
}

void TestPanelModel::valuesStayPlausible() {
    QFETCH(quint64, seed);
    PanelModel model(seed);
    bool varied = false;
    // Taken without Serve(), so it shows the values before the first read has moved them.
    const std::vector<std::uint8_t> first = model.MeasurementReply(1);
    for (int read = 0; read < 2000; ++read) {
        const std::vector<std::uint8_t> reply = *model.Serve(MeasurementRequest(1));
        // Without this a model that never changes would pass all the range checks.
        varied = varied || reply != first;
        // Offsets 3 to 13 are the six AC voltages, three for each line.
        for (std::size_t offset = 3; offset <= 13; offset += 2) {
            QVERIFY2(WordAt(reply, offset) >= 215 && WordAt(reply, offset) <= 225, "AC voltage");
        }
        // The starts of the two sections; the words are then found at the same distances from
        // each. The ranges are centred on the initial set points, 230 V for the control bus and
        // 242 V for float charge.
        for (const std::size_t base : {std::size_t{15}, std::size_t{25}}) {
            const int tenths = SignedTenthsAt(reply, base);
            QVERIFY2(tenths >= -50 && tenths <= 50, "battery current on float charge");
            QVERIFY2(qAbs(WordAt(reply, base + 2) - 230) <= 2, "control-bus voltage");
            QVERIFY2(qAbs(WordAt(reply, base + 4) - 242) <= 3, "closing-bus voltage");
            QVERIFY2(qAbs(WordAt(reply, base + 6) - 242) <= 2, "battery voltage");
            QVERIFY2(WordAt(reply, base + 8) > 0 && WordAt(reply, base + 8) < 200, "load current");
        }
        QVERIFY2(WordAt(reply, 35) >= 15 && WordAt(reply, 35) <= 35, "temperature");
        // 242 V over 18 cells is about 13.4 V, or 134 in tenths, which lies inside the limits.
        for (const std::uint8_t tenths : model.Cells(BatteryGroup::kGroup1)) {
            QVERIFY2(tenths >= 125 && tenths <= 145, "cell voltage near 13.5 V");
        }
    }
    QVERIFY(varied);
    const std::vector<std::uint8_t> status = model.StatusReply(1);
    // Occasional alarms were not switched on, so even after 2000 reads no alarm bit may be set.
    QCOMPARE(ToHex(std::span(status).subspan(3, 8)), QString("00 00 00 00 00 00 00 00"));
}

void TestPanelModel::occasionalAlarmsComeAndGo() {
    // The fixed seed makes the run the same each time, so the result does not depend on chance.
    PanelModel model(5);
    model.SetOccasionalAlarms(true);
    int readsWithAlarm = 0;
    for (int read = 0; read < 1000; ++read) {
        model.Serve(MeasurementRequest(1));
        const std::vector<std::uint8_t> status = model.StatusReply(1);
        // Adds 1 for a read with at least one alarm bit set, however many there are, so the sum
        // counts reads and not alarms.
        readsWithAlarm += std::any_of(status.begin() + 3, status.begin() + 11,
                                      [](std::uint8_t byte) { return byte != 0; });
    }
    QVERIFY(readsWithAlarm > 0);
    // At least one read must be free of alarms, so alarms that stay on from the first read would
    // fail here.
    QVERIFY(readsWithAlarm < 1000);
}

QTEST_GUILESS_MAIN(TestPanelModel)
#include "test_panel_model.moc"
