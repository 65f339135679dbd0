/*
 * Checks how DecodeCellVoltageReply() turns a 24-byte battery reply into texts for a window's cell
 * controls. It takes the reply, a cell-count index and the control id of cell 1, and gives back
 * control id and text pairs in cell order. Writes() flattens those pairs to strings such as
 * "1055:10.1", which CellsFrom() builds separately for comparison. The tests cover how many cells
 * are written, the tenths format, the bytes that have no influence and replies of another length.
 */
#include <QTest>

#include <cstdio>

#include "resources/resource_ids.h"
#include "support/field_writes.h"
#include "windows/cell_voltage_decoder.h"

using namespace lumacor;
using lumacor::test::Writes;

namespace {

// Three header bytes, 19 cell bytes (3 to 21) and two CRC bytes (22 and 23) add up to 24.
constexpr std::size_t kReplyLength = 24;
constexpr int kGroup1FirstCell = ids::kBattery1CellBase + 1;
constexpr int kGroup2FirstCell = ids::kBattery2CellBase + 1;

// Cell n's byte holds 100 + n, so cell 1 reads "10.1" and cell 19 "11.9".
std::vector<std::uint8_t> CellNamedReply() {
    std::vector<std::uint8_t> reply(kReplyLength, 0);
    for (int cell = 1; cell <= 19; ++cell) {
        // Cell 1 lands in byte 3 and cell 19 in byte 21. All 19 are filled whatever the count
        // index, so cells absent from the result were left out because of the index and not
        // because their bytes were zero.
        reply[static_cast<std::size_t>(2 + cell)] = static_cast<std::uint8_t>(100 + cell);
    }
    return reply;
}

// The writes for cells 1..cells of CellNamedReply(), cell 1 at firstControlId.
QStringList CellsFrom(int firstControlId, int cells) {
    // Spelled out instead of computed, so an arithmetic slip cannot hide on both sides of the
    // comparison. The list ends at cell 19, so `cells` must not exceed 19.
    const QStringList texts = {"10.1", "10.2", "10.3", "10.4", "10.5", "10.6", "10.7",
                               "10.8", "10.9", "11.0", "11.1", "11.2", "11.3", "11.4",
                               "11.5", "11.6", "11.7", "11.8", "11.9"};
    QStringList out;
    for (int cell = 1; cell <= cells; ++cell) {
        out << QString::number(firstControlId + cell - 1) + ':' + texts[cell - 1];
    }
    return out;
}

}  // namespace

class TestCellVoltageDecoder : public QObject {
    Q_OBJECT

  private slots:
    void cellsSetByCellCount_data();
    void cellsSetByCellCount();
    void cellTexts_data();
    void cellTexts();
    void everyByteMatchesPrintf();
    void headerBytesAreNotExamined();
    void replyOfOtherLengthWritesNothing();
};

void TestCellVoltageDecoder::cellsSetByCellCount_data() {
    QTest::addColumn<int>("cellCountIndex");
    QTest::addColumn<int>("firstControlId");
    QTest::addColumn<QStringList>("expected");

    // Index 0, 1 and 2 mean 17, 18 and 19 cells; 3 and -1 fall back to 16. The expected ids are
    // plain numbers, so the rows also pin the first cell controls to 1055 and 1075.
    QTest::newRow("17 cells: 18 and 19 stay empty although sent")
        << 0 << kGroup1FirstCell << CellsFrom(1055, 17);
    QTest::newRow("18 cells: only 19 stays empty") << 1 << kGroup1FirstCell << CellsFrom(1055, 18);
    QTest::newRow("19 cells: all shown") << 2 << kGroup1FirstCell << CellsFrom(1055, 19);
    QTest::newRow("group 2 window, 19 cells: controls 1075..1093")
        << 2 << kGroup2FirstCell << CellsFrom(1075, 19);
    QTest::newRow("group 2 window, 17 cells") << 0 << kGroup2FirstCell << CellsFrom(1075, 17);
    QTest::newRow("index outside the list: cells 1..16 only")
        << 3 << kGroup1FirstCell << CellsFrom(1055, 16);
    QTest::newRow("negative index: cells 1..16 only")
        << -1 << kGroup1FirstCell << CellsFrom(1055, 16);
}

void TestCellVoltageDecoder::cellsSetByCellCount() {
    QFETCH(int, cellCountIndex);
    QFETCH(int, firstControlId);
    QFETCH(QStringList, expected);
    QCOMPARE(Writes(DecodeCellVoltageReply(CellNamedReply(), cellCountIndex, firstControlId)),
             expected);
}

void TestCellVoltageDecoder::cellTexts_data() {
    QTest::addColumn<int>("cell");
    QTest::addColumn<int>("byte");
    QTest::addColumn<QString>("expected");

    QTest::newRow("byte 135 shows 13.5") << 1 << 135 << "13.5";
    QTest::newRow("byte 0 shows 0.0") << 7 << 0 << "0.0";
    QTest::newRow("byte 255 shows 25.5") << 16 << 255 << "25.5";
    QTest::newRow("byte 5 shows 0.5") << 17 << 5 << "0.5";
    QTest::newRow("last cell, byte 21, byte 120 shows 12.0") << 19 << 120 << "12.0";
}

void TestCellVoltageDecoder::cellTexts() {
    QFETCH(int, cell);
    QFETCH(int, byte);
    QFETCH(QString, expected);

    // 0x77 is 119 and would read "11.9", which no row expects, so taking a neighbouring byte shows
    // up as a wrong text.
    std::vector<std::uint8_t> reply(kReplyLength, 0x77);
    reply[static_cast<std::size_t>(2 + cell)] = static_cast<std::uint8_t>(byte);
    const auto texts = DecodeCellVoltageReply(reply, 2, kGroup1FirstCell);
    // Index 2 asks for all 19 cells, so every row's cell is present. A failed QCOMPARE leaves the
    // test here, before the element is read.
    QCOMPARE(texts.size(), std::size_t{19});
    const FieldText& written = texts[static_cast<std::size_t>(cell - 1)];
    QCOMPARE(written.controlId, ids::kBattery1CellBase + cell);
    QCOMPARE(QString::fromStdString(written.text), expected);
}

void TestCellVoltageDecoder::everyByteMatchesPrintf() {
    for (int value = 0; value <= 255; ++value) {
        std::vector<std::uint8_t> reply(kReplyLength, 0);
        reply[3] = static_cast<std::uint8_t>(value);
        char printed[16];
        // For value 135 this prints "13.5". Byte 3 is cell 1, hence the comparison with the first
        // text.
        std::snprintf(printed, sizeof printed, "%.1f", value * 0.1);
        const auto texts = DecodeCellVoltageReply(reply, 0, kGroup1FirstCell);
        QCOMPARE(QString::fromStdString(texts.front().text), QString::fromLatin1(printed));
    }
}

void TestCellVoltageDecoder::headerBytesAreNotExamined() {
    const auto reference = CellNamedReply();
    const auto expected = DecodeCellVoltageReply(reference, 1, kGroup2FirstCell);
    auto reply = reference;
    reply[0] = 0xEE;  // neither the address, the function code nor 19
    reply[1] = 0x00;
    reply[2] = 0x42;
    reply[22] = 0x12;  // CRC already checked by the receive side
    reply[23] = 0x34;
    QVERIFY(DecodeCellVoltageReply(reply, 1, kGroup2FirstCell) == expected);
}

void TestCellVoltageDecoder::replyOfOtherLengthWritesNothing() {
    for (std::size_t length : {0, 23, 25, 39}) {
        // 23 and 25 are one byte either side of the accepted length. The filler is not zero, so a
        // cell decoded by mistake would read "1.6".
        const std::vector<std::uint8_t> reply(length, 0x10);
        QVERIFY2(DecodeCellVoltageReply(reply, 2, kGroup1FirstCell).empty(),
                 qPrintable(QString("length %1").arg(length)));
    }
}

// The decoder works on plain bytes, so no application object is needed.
QTEST_APPLESS_MAIN(TestCellVoltageDecoder)
#include "test_cell_voltage_decoder.moc"
