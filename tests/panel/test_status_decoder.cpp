/*
 * Turns short hex texts into status replies, decodes them under a chosen AC supply mode and
 * battery group index, and compares the field writes that come back. The writes are checked in two
 * parts: the state fields as an ordered list of id and text, and the alarm list as one string that
 * must be written last and once. Most expected texts are spelled out here, so a wrong table row
 * cannot confirm itself; the full-order check takes its lines from the decoder's tables and so
 * proves order and completeness instead. The tests share no state, so they can run in any order.
 */
#include <QTest>

#include <map>
#include <string>

#include "panel/alarm_tables.h"
#include "panel/status_decoder.h"
#include "resources/resource_ids.h"
#include "support/field_writes.h"
#include "support/status_reply_text.h"

using namespace lumacor;
using lumacor::test::Settings;

namespace {

// The text holds offset=value pairs, offset in decimal and value in hex: "10=0F" puts 0x0F in byte
// 10. The rows count on bytes that are not named being zero.
std::vector<std::uint8_t> Reply(const QString& bytes) {
    return test::StatusReplyFromText(bytes);
}

// A string_view need not end in a NUL, so its length is passed along.
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The alarm list is written once per decode, after the state fields.
QString AlarmList(const FieldTexts& texts) {
    // The empty check has to come first, because back() on an empty vector is undefined. Both
    // failures are returned as text starting with '<', which shows in a failed comparison and
    // which stateFields() looks for.
    if (texts.empty() || texts.back().controlId != ids::kAlarmList) {
        return "<alarm list not written last>";
    }
    // Stops before the last entry, which is already known to be the alarm list, so a match here is
    // a second write.
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        if (texts[i].controlId == ids::kAlarmList) {
            return "<alarm list written twice>";
        }
    }
    return Text(texts.back().text);
}

// "1096:工作" per state field write, alarm list left out.
QStringList StateWrites(const FieldTexts& texts) {
    // The order of the writes is kept, so a comparison also fails when the right fields are
    // written in the wrong order.
    QStringList out;
    for (const FieldText& t : texts) {
        if (t.controlId != ids::kAlarmList) {
            out << QString::number(t.controlId) + ':' + Text(t.text);
        }
    }
    return out;
}

QString DecodedList(const QString& bytes, int acSupplyMode, int batteryGroupIndex) {
    return AlarmList(DecodeStatusReply(Reply(bytes), Settings(acSupplyMode, batteryGroupIndex)));
}

// Every line of a table, in its row order.
QString Lines(std::span<const AlarmRow> table) {
    // Leaves out the empty line that closes the alarm part of a decoded list; callers add that
    // "\r\n" themselves.
    QString out;
    for (const AlarmRow& row : table) {
        out += Text(row.text) + "\r\n";
    }
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test, but a slot ending in _data only fills the rows for the
// slot of the same name without the ending, which then runs once per row. Renaming one of a pair
// breaks the link.
class TestStatusDecoder : public QObject {
    Q_OBJECT

  private slots:
    void stateFields_data();
    void stateFields();
    void excludedStateFieldKeepsItsText();
    void alarmList_data();
    void alarmList();
    void everyAlarmRowGivesItsLine_data();
    void everyAlarmRowGivesItsLine();
    void everyModuleLine_data();
    void everyModuleLine();
    void allAlarmsInTableOrder();
    void feederBreakersNumberedByBitPosition();
    void headerBytesAreNotExamined();
    void replyOfOtherLengthWritesNothing();
};

void TestStatusDecoder::stateFields_data() {
    QTest::addColumn<int>("acSupplyMode");
    QTest::addColumn<int>("batteryGroupIndex");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("all zero, Line1, one group: standby and float, 1095 and 1108 untouched")
        << 1 << 0 << "" << QStringList{"1096:备用", "1109:浮充"};
    QTest::newRow("offset 17 = 0F, Both, two groups: both working, both equalising")
        << 3 << 1 << "17=0F" << QStringList{"1096:工作", "1095:工作", "1109:均充", "1108:均充"};
    QTest::newRow("Line1 ignores the line 2 working bit")
        << 1 << 0 << "17=02" << QStringList{"1096:备用", "1109:浮充"};
    QTest::newRow("Line2 writes only line 2")
        << 2 << 0 << "17=02" << QStringList{"1095:工作", "1109:浮充"};
    QTest::newRow("Both: line 1 working, line 2 standby")
        << 3 << 0 << "17=01" << QStringList{"1096:工作", "1095:备用", "1109:浮充"};
    QTest::newRow("None touches no AC state") << 0 << 0 << "17=0F" << QStringList{"1109:均充"};
    QTest::newRow("AC mode 5 touches no AC state")
        << 5 << 1 << "17=03" << QStringList{"1109:浮充", "1108:浮充"};
    QTest::newRow("two groups: group 1 float, group 2 equalising")
        << 0 << 1 << "17=08" << QStringList{"1109:浮充", "1108:均充"};
    QTest::newRow("one group ignores the group 2 bit")
        << 0 << 0 << "17=08" << QStringList{"1109:浮充"};
    QTest::newRow("group index 2 touches no charging state")
        << 1 << 2 << "17=0F" << QStringList{"1096:工作"};
    // The high four bits are set and the low four clear, so the result must equal that of a zero
    // byte.
    QTest::newRow("offset 17 masks F0 are not examined")
        << 3 << 1 << "17=F0" << QStringList{"1096:备用", "1095:备用", "1109:浮充", "1108:浮充"};
}

void TestStatusDecoder::stateFields() {
    QFETCH(int, acSupplyMode);
    QFETCH(int, batteryGroupIndex);
    QFETCH(QString, bytes);
    QFETCH(QStringList, expected);

    const auto texts = DecodeStatusReply(Reply(bytes), Settings(acSupplyMode, batteryGroupIndex));
    QCOMPARE(StateWrites(texts), expected);
    // A text starting with '<' is AlarmList's report of a misplaced or repeated list. The list's
    // content is left to the other tests.
    QVERIFY(!AlarmList(texts).startsWith('<'));
}

void TestStatusDecoder::excludedStateFieldKeepsItsText() {
    // Stands in for the panel: a later write replaces the text of its control, and a control that
    // gets no write keeps what it had.
    std::map<int, std::string> display;
    const auto apply = [&display](const FieldTexts& texts) {
        for (const FieldText& t : texts) {
            display[t.controlId] = t.text;
        }
    };
    // All four state fields now read working or equalising, and the alarm list holds the
    // control-bus over-voltage line.
    apply(DecodeStatusReply(Reply("17=0F 3=10"), Settings(3, 1)));
    apply(DecodeStatusReply(Reply(""), Settings(1, 0)));  // narrowed to line 1, one group

    QCOMPARE(Text(display[ids::kAcLine1State]), QString("备用"));
    QCOMPARE(Text(display[ids::kAcLine2State]), QString("工作"));
    QCOMPARE(Text(display[ids::kSection1ChargeState]), QString("浮充"));
    QCOMPARE(Text(display[ids::kSection2ChargeState]), QString("均充"));
    QCOMPARE(Text(display[ids::kAlarmList]), QString("\r\n"));  // rebuilt, not kept
}

// A list is built from table A filtered by AC mode, then B0 for one group or B1 for two, then
// table C under any setting, then an empty line, then the module lines. The empty line is there
// even with no alarm, which is why the shortest list is "\r\n" and not an empty string.
void TestStatusDecoder::alarmList_data() {
    QTest::addColumn<int>("acSupplyMode");
    QTest::addColumn<int>("batteryGroupIndex");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("expected");

    QTest::newRow("nothing set: a single CR LF") << 1 << 0 << ""
                                                 << "\r\n";
    QTest::newRow("Line1 ignores line 2 over- and under-voltage") << 1 << 0 << "3=0C"
                                                                  << "\r\n";
    QTest::newRow("Line1 lists line 1 alarms") << 1 << 0 << "3=0F"
                                               << "交流一路过压\r\n交流一路欠压\r\n\r\n";
    QTest::newRow("Line2 lists line 2 alarms") << 2 << 0 << "3=0F"
                                               << "交流二路过压\r\n交流二路欠压\r\n\r\n";
    QTest::newRow("None lists no AC alarm") << 0 << 0 << "3=0F"
                                            << "\r\n";
    QTest::newRow("AC mode 7 lists no AC alarm") << 7 << 0 << "3=0F"
                                                 << "\r\n";
    // Shows that table order wins over bit order: masks 40 and 80 (group 1 voltage) come before
    // masks 10 and 20 (control bus), because B1 precedes C.
    QTest::newRow("offset 3 all set, Both, two groups: table A, then B1, then C")
        << 3 << 1 << "3=FF"
        << "交流一路过压\r\n交流一路欠压\r\n交流二路过压\r\n交流二路欠压\r\n"
           "(1)组过压\r\n(1)组欠压\r\n控母过压\r\n控母欠压\r\n\r\n";
    QTest::newRow("one group: cell alarms use the long texts")
        << 1 << 0 << "4=07"
        << "(1)组单体过压\r\n(1)组单体欠压\r\n(1)组过差压\r\n\r\n";
    QTest::newRow("two groups: cell alarms use the short texts")
        << 1 << 1 << "4=07"
        << "(1)单过压\r\n(1)单欠压\r\n(1)单差压\r\n\r\n";
    QTest::newRow("one group ignores group 2 bits at offsets 8, 9, 10")
        << 1 << 0 << "8=10 9=80 10=0F"
        << "\r\n";
    QTest::newRow("two groups list the group 2 alarms")
        << 1 << 1 << "9=80 10=0F"
        << "(2)组过压\r\n(2)组欠压\r\n(2)单过压\r\n(2)单欠压\r\n(2)单差压\r\n\r\n";
    // 3=D0 is 80 + 40 + 10. The first two are group 1 voltage alarms and drop out with the cell
    // and breaker bits; only mask 10, from table C, is left.
    QTest::newRow("group index 2 lists no battery alarm, table C still")
        << 1 << 2 << "3=D0 4=07 8=18"
        << "控母过压\r\n\r\n";
    QTest::newRow("offset 8 = 18, two groups: both battery breakers")
        << 1 << 1 << "8=18"
        << "(1)#电池跳闸\r\n(2)#电池跳闸\r\n\r\n";
    QTest::newRow("offset 8 = 18, one group: only group 1 breaker") << 1 << 0 << "8=18"
                                                                    << "(1)#电池跳闸\r\n\r\n";
    // 8=19 is 10 + 08 + 01: both battery breakers and K26. The group 2 under-voltage from offset
    // 10 lands between the breakers, since it is row 8 of B1 and they are rows 6 and 12.
    QTest::newRow("two groups: group 1 breaker 6th, group 2 breaker last, then table C")
        << 1 << 1 << "8=19 10=01"
        << "(1)#电池跳闸\r\n(2)组欠压\r\n(2)#电池跳闸\r\nK26跳闸\r\n\r\n";
    QTest::newRow("offset 9 = 38: K37, K38, fuse 1") << 1 << 0 << "9=38"
                                                     << "K37跳闸\r\nK38跳闸\r\n1#RD熔断\r\n\r\n";
    QTest::newRow("earth faults, module fault, communication fault, K1")
        << 1 << 0 << "4=F8"
        << "一段正接地\r\n一段负接地\r\n模块故障\r\n通讯故障\r\nK1跳闸\r\n\r\n";
    QTest::newRow("offset 10 = 70: section 2 earth faults and silicon chain, any setting")
        << 0 << 0 << "10=70"
        << "二段正接地\r\n二段负接地\r\n硅链开路\r\n\r\n";
    // Offsets 11 and 12 say which modules are listed, 13 and 14 which are on, 15 and 16 which have
    // a fault. Here 11=03 lists modules 1 and 2, and 13=01 turns on only the first.
    QTest::newRow("control-bus over-voltage, module 1 on, module 2 off")
        << 1 << 0 << "3=10 11=03 13=01"
        << "控母过压\r\n\r\n1#模块开机\r\n2#模块关机\r\n";
    QTest::newRow("no alarm, module 1 fault and on: fault wins") << 1 << 0 << "11=01 13=01 15=01"
                                                                 << "\r\n1#模块故障\r\n";
    // The on and fault bits are set for the modules, yet without the listed bit they must have no
    // effect.
    QTest::newRow("offset 11 = 00, offset 15 = FF: unlisted modules give no line")
        << 1 << 0 << "11=00 13=FF 15=FF 14=7F 16=7F"
        << "\r\n";
    // Mask 10 is the fifth bit of offset 12, and 8 + 5 gives module 13. The trailing spaces belong
    // to the expected text and must not be trimmed.
    QTest::newRow("offset 12 = 10, offset 14 = 10: module 13 on with two trailing spaces")
        << 1 << 0 << "12=10 14=10"
        << "\r\n13#模块开机  \r\n";
    QTest::newRow("modules 13 and 14 off keep their two trailing spaces")
        << 1 << 0 << "12=30"
        << "\r\n13#模块关机  \r\n14#模块关机  \r\n";
    QTest::newRow("module 14 on and 15 off have no trailing spaces")
        << 1 << 0 << "12=60 14=20"
        << "\r\n14#模块开机\r\n15#模块关机\r\n";
    QTest::newRow("modules listed in number order, 1 before 9")
        << 1 << 0 << "11=01 12=01 15=01"
        << "\r\n1#模块故障\r\n9#模块关机\r\n";
    // In the module bytes at offsets 12, 14 and 16, mask 80 would be module 16 by the numbering,
    // and it must give no line.
    QTest::newRow("never examined: offset 10 mask 80, 12/14/16 mask 80, offset 18")
        << 3 << 1 << "10=80 12=80 14=80 16=80 18=FF"
        << "\r\n";
}

void TestStatusDecoder::alarmList() {
    QFETCH(int, acSupplyMode);
    QFETCH(int, batteryGroupIndex);
    QFETCH(QString, bytes);
    QFETCH(QString, expected);
    QCOMPARE(DecodedList(bytes, acSupplyMode, batteryGroupIndex), expected);
}

void TestStatusDecoder::everyAlarmRowGivesItsLine_data() {
    QTest::addColumn<int>("acSupplyMode");
    QTest::addColumn<int>("batteryGroupIndex");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("expected");

    // The rows at the ends of each table and of each byte of the feeder-breaker run, written
    // from the panel's alarm list, not from the decoder's tables.
    struct Row {
        // Table and row number, then the offset and mask that set it: "B0.6 8=08" is the sixth row
        // of B0. It becomes the row's tag in the test output.
        const char* name;
        // The settings must let the row through: A3 and A4 need mode 2, and the B1 rows need group
        // index 1.
        int acSupplyMode;
        int batteryGroupIndex;
        const char* bytes;
        const char* text;
    };
    // clang-format off
    const Row rows[] = {
        {"A1 3=01", 1, 0, "3=1", "交流一路过压"},
        {"A2 3=02", 1, 0, "3=2", "交流一路欠压"},
        {"A3 3=04", 2, 0, "3=4", "交流二路过压"},
        {"A4 3=08", 2, 0, "3=8", "交流二路欠压"},
        {"B0.1 3=40", 1, 0, "3=40", "(1)组过压"},
        {"B0.3 4=01", 1, 0, "4=1", "(1)组单体过压"},
        {"B0.5 4=04", 1, 0, "4=4", "(1)组过差压"},
        {"B0.6 8=08", 1, 0, "8=8", "(1)#电池跳闸"},
        {"B1.3 4=01", 1, 1, "4=1", "(1)单过压"},
        {"B1.5 4=04", 1, 1, "4=4", "(1)单差压"},
        {"B1.7 9=80", 1, 1, "9=80", "(2)组过压"},
        {"B1.8 10=01", 1, 1, "10=1", "(2)组欠压"},
        {"B1.11 10=08", 1, 1, "10=8", "(2)单差压"},
        {"B1.12 8=10", 1, 1, "8=10", "(2)#电池跳闸"},
        {"C1 3=10", 1, 0, "3=10", "控母过压"},
        {"C2 3=20", 1, 0, "3=20", "控母欠压"},
        {"C3 4=08", 1, 0, "4=8", "一段正接地"},
        {"C6 4=40", 1, 0, "4=40", "通讯故障"},
        {"C7 4=80", 1, 0, "4=80", "K1跳闸"},
        {"C8 5=01", 1, 0, "5=1", "K2跳闸"},
        {"C15 5=80", 1, 0, "5=80", "K9跳闸"},
        {"C16 6=01", 1, 0, "6=1", "K10跳闸"},
        {"C23 6=80", 1, 0, "6=80", "K17跳闸"},
        {"C24 7=01", 1, 0, "7=1", "K18跳闸"},
        {"C31 7=80", 1, 0, "7=80", "K25跳闸"},
        {"C32 8=01", 1, 0, "8=1", "K26跳闸"},
        {"C34 8=04", 1, 0, "8=4", "K28跳闸"},
        {"C35 8=20", 1, 0, "8=20", "K31跳闸"},
        {"C37 8=80", 1, 0, "8=80", "K33跳闸"},
        {"C38 9=01", 1, 0, "9=1", "K34跳闸"},
        {"C42 9=10", 1, 0, "9=10", "K38跳闸"},
        {"C43 9=20", 1, 0, "9=20", "1#RD熔断"},
        {"C44 9=40", 1, 0, "9=40", "2#RD熔断"},
        {"C45 10=10", 1, 0, "10=10", "二段正接地"},
        {"C46 10=20", 1, 0, "10=20", "二段负接地"},
        {"C47 10=40", 1, 0, "10=40", "硅链开路"},
    };
    // clang-format on
    for (const Row& row : rows) {
        // With one bit set, the list is that alarm's line followed by the closing empty line.
        QTest::newRow(row.name) << row.acSupplyMode << row.batteryGroupIndex << QString(row.bytes)
                                << QString::fromUtf8(row.text) + "\r\n\r\n";
    }
}

// Comparing the whole list also proves that the bit raises no second alarm.
void TestStatusDecoder::everyAlarmRowGivesItsLine() {
    QFETCH(int, acSupplyMode);
    QFETCH(int, batteryGroupIndex);
    QFETCH(QString, bytes);
    QFETCH(QString, expected);
    QCOMPARE(DecodedList(bytes, acSupplyMode, batteryGroupIndex), expected);
}

void TestStatusDecoder::everyModuleLine_data() {
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QString>("expected");

    // The three texts that end in two spaces. Module 13's fault line and module 14's on line are
    // not among them.
    const QStringList spaced = {"13#模块开机", "13#模块关机", "14#模块关机"};
    // stateOffsetAbove is the distance from the listed byte to the state byte, the same for both
    // module bytes: on is 11 + 2 = 13 or 12 + 2 = 14, fault is 11 + 4 = 15 or 12 + 4 = 16.
    const struct {
        const char* name;
        const char* suffix;
        int stateOffsetAbove;  // 0: only the listed bit
    } states[] = {{"fault", "#模块故障", 4}, {"on", "#模块开机", 2}, {"off", "#模块关机", 0}};

    // For module 13, listed is 12 and mask is 1 << (12 % 8) = 0x10, so the off row is "12=10" and
    // the fault row "12=10 16=10".
    for (int n = 1; n <= kModuleCount; ++n) {
        const int listed = n <= 8 ? 11 : 12;
        const int mask = 1 << ((n - 1) % 8);
        for (const auto& state : states) {
            QString bytes = QString("%1=%2").arg(listed).arg(mask, 0, 16);
            if (state.stateOffsetAbove != 0) {
                bytes += QString(" %1=%2").arg(listed + state.stateOffsetAbove).arg(mask, 0, 16);
            }
            QString text = QString::number(n) + QString::fromUtf8(state.suffix);
            if (spaced.contains(text)) {
                text += "  ";
            }
            QTest::addRow("module %d %s", n, state.name) << bytes << "\r\n" + text + "\r\n";
        }
    }
}

void TestStatusDecoder::everyModuleLine() {
    QFETCH(QString, bytes);
    QFETCH(QString, expected);
    QCOMPARE(DecodedList(bytes, 1, 0), expected);
}

void TestStatusDecoder::allAlarmsInTableOrder() {
    // Stops at offset 10, so no module is listed and nothing follows the empty line.
    const QString allBits = "3=FF 4=FF 5=FF 6=FF 7=FF 8=FF 9=FF 10=FF";
    // The three comparisons cover two groups with B1, one group with B0, and settings that leave
    // only table C.
    QCOMPARE(DecodedList(allBits, 3, 1),
             Lines(AlarmTableA()) + Lines(AlarmTableB1()) + Lines(AlarmTableC()) + "\r\n");
    QCOMPARE(DecodedList(allBits, 3, 0),
             Lines(AlarmTableA()) + Lines(AlarmTableB0()) + Lines(AlarmTableC()) + "\r\n");
    QCOMPARE(DecodedList(allBits, 0, 2), Lines(AlarmTableC()) + "\r\n");
}

void TestStatusDecoder::feederBreakersNumberedByBitPosition() {
    // K1 at offset 4 mask 80, then one number per bit up to K38 at offset 9 mask 10, skipping
    // the two battery breaker bits at offset 8 masks 08 and 10.
    QStringList expected;
    QStringList found;
    int k = 1;
    for (std::size_t offset = 4; offset <= 9; ++offset) {
        for (int bit = 0; bit < 8; ++bit) {
            const int mask = 1 << bit;
            const bool beforeK1 = offset == 4 && mask != 0x80;
            const bool batteryBreaker = offset == 8 && (mask == 0x08 || mask == 0x10);
            const bool afterK38 = offset == 9 && mask > 0x10;
            if (beforeK1 || afterK38) {
                continue;
            }
            // The two battery breaker bits use up numbers 29 and 30 without an entry, so offset 8
            // mask 20 is K31 and not K29.
            if (batteryBreaker) {
                ++k;
                continue;
            }
            expected << QString("%1/%2 K%3跳闸").arg(offset).arg(mask, 2, 16, QChar('0')).arg(k++);
        }
    }
    // Feeder breakers are picked out by their leading 'K'; the offset and mask are put in front so
    // that a right text on a wrong bit fails too.
    for (const AlarmRow& row : AlarmTableC()) {
        if (row.text.starts_with('K')) {
            found << QString("%1/%2 ").arg(row.offset).arg(int{row.mask}, 2, 16, QChar('0')) +
                         Text(row.text);
        }
    }
    // One bit at offset 4, eight at each of offsets 5 to 8 and five at offset 9 make 38 numbers,
    // which leaves k at 39. This guards the loop's own bounds.
    QCOMPARE(k, 39);
    QCOMPARE(found, expected);
}

void TestStatusDecoder::headerBytesAreNotExamined() {
    // Sets alarms, both battery breakers, two modules and state bits, so a shift in any of these
    // areas would change the result.
    const auto reference = Reply("3=10 8=18 11=03 13=01 17=05");
    const auto expected = DecodeStatusReply(reference, Settings(3, 1));
    for (std::uint8_t header : {0x00, 0x81, 0xFF}) {
        auto reply = reference;
        reply[0] = header;
        // The three bytes get different values in each round. For header 0xFF they are FF, CC and
        // 06, the last wrapping at eight bits.
        reply[1] = static_cast<std::uint8_t>(header ^ 0x33);
        reply[2] = static_cast<std::uint8_t>(header + 7);
        reply[19] = header;  // CRC already checked by the receive side
        reply[20] = header;
        QVERIFY(DecodeStatusReply(reply, Settings(3, 1)) == expected);
    }
}

void TestStatusDecoder::replyOfOtherLengthWritesNothing() {
    // A full reply has 21 bytes, so 20 and 22 are the nearest wrong lengths. The FF fill has all
    // alarm and module bits set, so a decode that went ahead would produce writes.
    for (std::size_t length : {0, 20, 22, 39}) {
        const std::vector<std::uint8_t> reply(length, 0xFF);
        QVERIFY2(DecodeStatusReply(reply, Settings(3, 1)).empty(),
                 qPrintable(QString("length %1").arg(length)));
    }
}

// The decoder is called directly with plain data, so no application object or event loop is
// needed.
QTEST_APPLESS_MAIN(TestStatusDecoder)
#include "test_status_decoder.moc"
