/*
 * Checks how a 39-byte measurement reply becomes a list of texts, each tied to a display control.
 * Replies are built byte by byte and passed to DecodeMeasurementReply together with the AC supply
 * mode and battery group setting, which decide whether a field is set, emptied or left out of the
 * list. Some tests look at one field's text, others compare the whole list including its order,
 * and ShownFields replays several lists to show what stays on the display. The table behind the
 * decoder and the number formatters are also checked directly. No window or serial line is
 * involved.
 */
#include <QTest>

#include <cstdio>
#include <map>
#include <set>

#include "panel/measurement_decoder.h"
#include "protocol/value_format.h"
#include "resources/resource_ids.h"
#include "support/field_writes.h"

using namespace lumacor;
using lumacor::test::Settings;
using lumacor::test::Writes;

namespace {

// Three header bytes, 17 two-byte values at offsets 3 to 35, and a two-byte CRC at 37 and 38: 3 +
// 34 + 2 = 39.
constexpr std::size_t kReplyLength = 39;

// A reply in which the pair at offset o holds o × 10 + 1, so that every text names the offset
// it came from: offset 3 gives "31" as a whole number, offset 15 gives "15.1" in tenths.
std::vector<std::uint8_t> OffsetNamedReply() {
    // The header and CRC stay zero, since the decoder does not look at them.
    std::vector<std::uint8_t> reply(kReplyLength, 0);
    for (std::size_t offset = 3; offset <= 35; offset += 2) {
        const std::size_t raw = offset * 10 + 1;
        // High byte first. Offset 35 gives 351, stored as 01 5F; from offset 27 on the values
        // exceed 255, so a decoder that ignored the high byte would be noticed. All stay far below
        // 0x8000, so the signed fields come out positive.
        reply[offset] = static_cast<std::uint8_t>(raw >> 8);
        reply[offset + 1] = static_cast<std::uint8_t>(raw & 0xFF);
    }
    return reply;
}

// Returns the text only if the control was written exactly once. A missing or repeated write
// yields a marker with the count, which fails the comparison and shows the reason in the test
// output.
QString TextOf(const FieldTexts& texts, int controlId) {
    QString found;
    int count = 0;
    for (const FieldText& t : texts) {
        if (t.controlId == controlId) {
            found = QString::fromStdString(t.text);
            ++count;
        }
    }
    return count == 1 ? found : QStringLiteral("<written %1 times>").arg(count);
}

// The type of value has to match the format, int for %d and double for %.1f, because snprintf
// cannot check it. The longest texts needed here, such as "-3276.7", fit the 32 bytes easily.
std::string Printf(const char* format, auto value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// What the main window's display texts become after a sequence of decodes.
struct ShownFields {
    // Keeps the last text per control. A control that a later decode does not mention keeps its
    // earlier text, which separates "left alone" from "emptied".
    std::map<int, std::string> texts;
    void Apply(const FieldTexts& writes) {
        for (const FieldText& w : writes) {
            texts[w.controlId] = w.text;
        }
    }
    // Uses find, so that looking up a control does not create an entry. A control without any
    // write gives a marker, while an emptied one gives an empty string.
    QString operator[](int id) const {
        const auto it = texts.find(id);
        return it == texts.end() ? QStringLiteral("<never written>")
                                 : QString::fromStdString(it->second);
    }
};

// Entries have the form control:text. They follow the reply's offsets, 15 to 23, and not the
// control numbers, which is why 1014 comes first.
const QStringList kSection1FromNamedReply = {"1014:15.1", "1011:171", "1010:191", "1012:211",
                                             "1013:23.1"};
// The same five quantities for section 2, at offsets 25 to 33.
const QStringList kSection2FromNamedReply = {"1019:25.1", "1016:271", "1015:291", "1017:311",
                                             "1018:33.1"};
// Emptied fields are expected in ascending control number, unlike the filled list above, where
// 1019 leads.
const QStringList kSection2Emptied = {"1015:", "1016:", "1017:", "1018:", "1019:"};

}  // namespace

class TestMeasurementDecoder : public QObject {
    Q_OBJECT

  private slots:
    void valueEncodings_data();
    void valueEncodings();
    void writesFollowSettings_data();
    void writesFollowSettings();
    void narrowedSettingsEmptyExcludedFields();
    void everyTableRowIsReadFromItsOffset_data();
    void everyTableRowIsReadFromItsOffset();
    void tableCoversEveryPairOnce();
    void headerBytesAreNotExamined();
    void replyOfOtherLengthWritesNothing_data();
    void replyOfOtherLengthWritesNothing();
    void formattersMatchPrintfForEveryValue();
};

// Covers the edges of the three encodings: whole numbers, unsigned tenths and signed tenths.
void TestMeasurementDecoder::valueEncodings_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("controlId");
    QTest::addColumn<QString>("expected");

    QTest::newRow("AC voltage 00 DC shows 220") << 3 << 0x00 << 0xDC << 1000 << "220";
    QTest::newRow("AC voltage 00 00 shows 0") << 13 << 0x00 << 0x00 << 1006 << "0";
    QTest::newRow("battery current 00 0C shows 1.2") << 15 << 0x00 << 0x0C << 1014 << "1.2";
    // Battery current is sign and magnitude, not two's complement: the top bit of 80 0C is the
    // sign and the other 15 bits are 12, hence -1.2.
    QTest::newRow("battery current 80 0C shows -1.2") << 15 << 0x80 << 0x0C << 1014 << "-1.2";
    // A set sign bit with zero magnitude keeps its minus sign, so formatting through an integer,
    // which has no negative zero, would fail this row.
    QTest::newRow("battery current 80 00 shows -0.0") << 15 << 0x80 << 0x00 << 1014 << "-0.0";
    QTest::newRow("battery current FF FF shows -3276.7") << 15 << 0xFF << 0xFF << 1014 << "-3276.7";
    QTest::newRow("battery current 7F FF shows 3276.7") << 15 << 0x7F << 0xFF << 1014 << "3276.7";
    QTest::newRow("section 2 battery current 80 0C shows -1.2")
        << 25 << 0x80 << 0x0C << 1019 << "-1.2";
    QTest::newRow("control-bus current FF FF shows 6553.5, no sign")
        << 23 << 0xFF << 0xFF << 1013 << "6553.5";
    QTest::newRow("section 2 control-bus current 80 01 shows 3276.9, no sign")
        << 33 << 0x80 << 0x01 << 1018 << "3276.9";
    QTest::newRow("control-bus voltage FF FF shows 65535") << 17 << 0xFF << 0xFF << 1011 << "65535";
    // In two's complement these bytes would be -10; the temperature is read as a plain unsigned
    // number.
    QTest::newRow("temperature FF F6 shows 65526, unsigned")
        << 35 << 0xFF << 0xF6 << 1020 << "65526";
    QTest::newRow("temperature 00 19 shows 25") << 35 << 0x00 << 0x19 << 1020 << "25";
}

void TestMeasurementDecoder::valueEncodings() {
    QFETCH(int, offset);
    QFETCH(int, high);
    QFETCH(int, low);
    QFETCH(int, controlId);
    QFETCH(QString, expected);

    // Everything but the pair under test is zero. Settings(3, 1) includes both AC lines and both
    // battery groups, so the tested field is not emptied by the settings.
    std::vector<std::uint8_t> reply(kReplyLength, 0);
    reply[static_cast<std::size_t>(offset)] = static_cast<std::uint8_t>(high);
    reply[static_cast<std::size_t>(offset) + 1] = static_cast<std::uint8_t>(low);
    QCOMPARE(TextOf(DecodeMeasurementReply(reply, Settings(3, 1)), controlId), expected);
}

// Expected lists are in write order: AC fields, then DC fields, then temperature. Within the AC
// and DC parts the emptied fields come before those filled from the reply, as the Line1 row shows
// with 1004 to 1006 ahead of 1000.
void TestMeasurementDecoder::writesFollowSettings_data() {
    QTest::addColumn<int>("acSupplyMode");
    QTest::addColumn<int>("batteryGroupIndex");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("None, one group: all AC and section 2 emptied")
        << 0 << 0
        << QStringList{"1000:", "1001:", "1003:", "1004:", "1005:", "1006:"} + kSection2Emptied +
               kSection1FromNamedReply + QStringList{"1020:351"};
    QTest::newRow("Line1, one group: line 2 emptied, offsets 9-14 and 25-34 ignored")
        << 1 << 0
        << QStringList{"1004:", "1005:", "1006:", "1000:31", "1001:51", "1003:71"} +
               kSection2Emptied + kSection1FromNamedReply + QStringList{"1020:351"};
    QTest::newRow("Line2, two groups: line 1 emptied")
        << 2 << 1
        << QStringList{"1000:", "1001:", "1003:", "1004:91", "1005:111", "1006:131"} +
               kSection1FromNamedReply + kSection2FromNamedReply + QStringList{"1020:351"};
    QTest::newRow("Both, two groups: everything set, nothing emptied")
        << 3 << 1
        << QStringList{"1000:31", "1001:51", "1003:71", "1004:91", "1005:111", "1006:131"} +
               kSection1FromNamedReply + kSection2FromNamedReply + QStringList{"1020:351"};
    // An index outside the list differs from an excluded section: the DC controls do not appear at
    // all, where one group would give section 2 as empty texts.
    QTest::newRow("Both, group index outside the list: no DC field touched")
        << 3 << 2 << QStringList{"1000:31",  "1001:51",  "1003:71", "1004:91",
                                 "1005:111", "1006:131", "1020:351"};
    QTest::newRow("AC mode 4, one group: no AC field touched")
        << 4 << 0 << kSection2Emptied + kSection1FromNamedReply + QStringList{"1020:351"};
    // With both settings out of range one write remains, as the temperature depends on neither.
    QTest::newRow("AC mode -1, group index -1: only the temperature")
        << -1 << -1 << QStringList{"1020:351"};
}

void TestMeasurementDecoder::writesFollowSettings() {
    QFETCH(int, acSupplyMode);
    QFETCH(int, batteryGroupIndex);
    QFETCH(QStringList, expected);

    const auto texts =
        DecodeMeasurementReply(OffsetNamedReply(), Settings(acSupplyMode, batteryGroupIndex));
    QCOMPARE(Writes(texts), expected);
}

void TestMeasurementDecoder::narrowedSettingsEmptyExcludedFields() {
    ShownFields display;
    display.Apply(DecodeMeasurementReply(OffsetNamedReply(), Settings(3, 1)));
    QCOMPARE(display[1004], QString("91"));
    QCOMPARE(display[1015], QString("291"));

    std::vector<std::uint8_t> next(kReplyLength, 0);
    // Offset 4 is the low byte of the pair at 3, so the pair reads 230. In the same way 10 belongs
    // to the pair at 9 and 28 to the pair at 27.
    next[4] = 230;  // line 1 phase A
    next[10] = 99;  // line 2 phase A, excluded from now on
    next[28] = 77;  // section 2 control-bus voltage, excluded from now on
    display.Apply(DecodeMeasurementReply(next, Settings(1, 0)));
    QCOMPARE(display[1000], QString("230"));
    // These must be empty, showing neither the values of the first decode, such as "91", nor the
    // 99 and 77 now in the reply.
    for (int id : {1004, 1005, 1006, 1015, 1016, 1017, 1018, 1019}) {
        QCOMPARE(display[id], QString());
    }
    QCOMPARE(display[1014], QString("0.0"));
    QCOMPARE(display[1020], QString("0"));

    // A setting outside its list leaves the fields it governs as they were.
    display.Apply(DecodeMeasurementReply(OffsetNamedReply(), Settings(9, 5)));
    // The reply offers 31 for this control, so seeing 230 proves that it was not written again.
    QCOMPARE(display[1000], QString("230"));
    QCOMPARE(display[1004], QString());
    QCOMPARE(display[1014], QString("0.0"));
    QCOMPARE(display[1020], QString("351"));
}

void TestMeasurementDecoder::everyTableRowIsReadFromItsOffset_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("controlId");
    QTest::addColumn<QString>("expected");

    // Written from the reply's layout, not from the decoder's table. 0x92 0x34 reads as whole
    // 37428, tenths 3742.8, signed tenths -466.0.
    struct Row {
        int offset;
        int controlId;
        const char* text;
    };
    // One row for each of the 17 pairs. The two bytes differ, so a swapped read would show: 0x3492
    // is 13458, not 37428. The top bit is set as well, which makes the signed and unsigned tenths
    // give different texts.
    const Row rows[] = {
        {3, 1000, "37428"},
        {5, 1001, "37428"},
        {7, 1003, "37428"},
        {9, 1004, "37428"},
        {11, 1005, "37428"},
        {13, 1006, "37428"},
        {15, 1014, "-466.0"},
        {17, 1011, "37428"},
        {19, 1010, "37428"},
        {21, 1012, "37428"},
        {23, 1013, "3742.8"},
        {25, 1019, "-466.0"},
        {27, 1016, "37428"},
        {29, 1015, "37428"},
        {31, 1017, "37428"},
        {33, 1018, "3742.8"},
        {35, 1020, "37428"},
    };
    for (const Row& row : rows) {
        QTest::addRow("offset %d to control %d", row.offset, row.controlId)
            << row.offset << row.controlId << QString::fromLatin1(row.text);
    }
}

void TestMeasurementDecoder::everyTableRowIsReadFromItsOffset() {
    QFETCH(int, offset);
    QFETCH(int, controlId);
    QFETCH(QString, expected);

    std::vector<std::uint8_t> reply(kReplyLength, 0);
    reply[static_cast<std::size_t>(offset)] = 0x92;
    reply[static_cast<std::size_t>(offset) + 1] = 0x34;
    const auto texts = DecodeMeasurementReply(reply, Settings(3, 1));
    // All 17 fields must be written, so that the loop below also sees those whose bytes are zero.
    QCOMPARE(texts.size(), std::size_t{17});
    for (const FieldText& t : texts) {
        if (t.controlId == controlId) {
            QCOMPARE(QString::fromStdString(t.text), expected);
        } else {
            // A nonzero text here means that another field reads one of the two bytes under test,
            // for instance through an offset that is off by one.
            QVERIFY2(
                t.text == "0" || t.text == "0.0",
                qPrintable(QString("control %1 shows %2").arg(t.controlId).arg(t.text.c_str())));
        }
    }
}

// Requires the offsets to rise from 3 in steps of 2, with no gap or overlap. Ending at 37 means 17
// entries, and 17 distinct controls in the set then rule out a control listed twice.
void TestMeasurementDecoder::tableCoversEveryPairOnce() {
    std::set<int> ids;
    std::size_t expectedOffset = 3;
    for (const MeasurementField& field : MeasurementFieldTable()) {
        QCOMPARE(field.offset, expectedOffset);
        expectedOffset += 2;
        ids.insert(field.controlId);
    }
    QCOMPARE(expectedOffset, std::size_t{37});  // up to the CRC, not into it
    const std::set<int> fields = {1000, 1001, 1003, 1004, 1005, 1006, 1010, 1011, 1012,
                                  1013, 1014, 1015, 1016, 1017, 1018, 1019, 1020};
    QCOMPARE(ids, fields);
}

void TestMeasurementDecoder::headerBytesAreNotExamined() {
    const auto reference = OffsetNamedReply();
    const auto expected = DecodeMeasurementReply(reference, Settings(3, 1));
    for (std::uint8_t header : {0x00, 0x7E, 0xFF}) {
        auto reply = reference;
        reply[0] = header;
        // The three header bytes are made to differ from each other. In the last line of the
        // header, 0xFF + 1 is 256 as an int, and the cast brings it back to 0.
        reply[1] = static_cast<std::uint8_t>(header ^ 0x5A);
        reply[2] = static_cast<std::uint8_t>(header + 1);
        reply[37] = header;  // the CRC is checked before the decoder is called
        reply[38] = header;
        QCOMPARE(Writes(DecodeMeasurementReply(reply, Settings(3, 1))), Writes(expected));
    }
}

void TestMeasurementDecoder::replyOfOtherLengthWritesNothing_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << 0;
    QTest::newRow("status reply length 21") << 21;
    QTest::newRow("one byte short, 38") << 38;
    QTest::newRow("one byte over, 40") << 40;
}

void TestMeasurementDecoder::replyOfOtherLengthWritesNothing() {
    QFETCH(int, length);
    // The filler is nonzero, so a decoder that read a reply of the wrong length would produce
    // visible values.
    const std::vector<std::uint8_t> reply(static_cast<std::size_t>(length), 0x11);
    QVERIFY(DecodeMeasurementReply(reply, Settings(3, 1)).empty());
}

// Goes through all 65536 raw values and takes printf on a double as the reference for the
// formatters.
void TestMeasurementDecoder::formattersMatchPrintfForEveryValue() {
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // not end.
    for (int raw = 0; raw <= 0xFFFF; ++raw) {
        const auto value = static_cast<std::uint16_t>(raw);
        const auto high = static_cast<std::uint8_t>(raw >> 8);
        const auto low = static_cast<std::uint8_t>(raw & 0xFF);
        const std::string tenths = Printf("%.1f", raw * 0.1);
        // The sign bit is masked off and the minus put back as text, so 0x8000 expects "-0.0" and
        // 0x800C expects "-1.2".
        const std::string magnitude = Printf("%.1f", (raw & 0x7FFF) * 0.1);
        const std::string signedTenths = (raw & 0x8000) != 0 ? "-" + magnitude : magnitude;

        if (FormatTenths(value) != tenths || FormatWhole(value) != Printf("%d", raw) ||
            FormatSignedTenths(high, low) != signedTenths) {
            // QFAIL leaves the test at the first mismatch, which keeps one wrong formatter from
            // filling the log with thousands of lines.
            QFAIL(qPrintable(
                QString("raw %1: tenths %2 (want %3), whole %4, signed %5 (want %6)")
                    .arg(raw)
                    .arg(FormatTenths(value).c_str(), tenths.c_str(), FormatWhole(value).c_str(),
                         FormatSignedTenths(high, low).c_str(), signedTenths.c_str())));
        }
    }
}

// No application object is created, as nothing here needs widgets or an event loop.
QTEST_APPLESS_MAIN(TestMeasurementDecoder)
#include "test_measurement_decoder.moc"
