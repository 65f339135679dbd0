/*
 * Feeds byte streams to a RequestParser and checks which requests come out and how many bytes were
 * thrown away. ParseAll cuts the same stream in three ways and collects frames after each piece,
 * because a serial line may deliver a request in pieces of whatever size. The other tests drive
 * the parser directly to check its limits on pending bytes and queued frames, and its reset.
 */
#include <QTest>

#include "protocol/requests.h"
#include "sim/request_parser.h"
#include "sim/sim_random.h"
#include "support/hex.h"

using namespace lumacor;
using lumacor::test::Hex;
using lumacor::test::ToHex;

namespace {

const QString kMeasurement = "01 03 00 00 00 22 C5 D3";
const QString kStatus = "01 02 01 00 00 10 78 3A";
const QString kOtherUnit = "02 03 00 00 00 22 C5 E0";

enum class Feeding { kWhole, kByteByByte, kUnevenChunks };

// Returns the frames as hex text in the order found. The discarded count is written if a pointer
// is given. An empty stream feeds nothing and returns an empty list.
QStringList ParseAll(const std::vector<std::uint8_t>& stream, Feeding feeding,
                     std::uint64_t* discarded = nullptr) {
    RequestParser parser;
    QStringList found;
    const auto drain = [&] {
        while (const auto frame = parser.Next()) {
            found << ToHex(*frame);
        }
    };
    std::size_t offset = 0;
    std::size_t chunk = 3;
    while (offset < stream.size()) {
        const std::size_t length = feeding == Feeding::kWhole        ? stream.size()
                                   : feeding == Feeding::kByteByByte ? 1
                                                                     : chunk;
        // Cuts the last piece to what is left, so the span stays within the stream.
        const std::size_t take = std::min(length, stream.size() - offset);
        parser.Feed(std::span(stream).subspan(offset, take));
        offset += take;
        // The result lies between 2 and 6 and cannot be zero, so the loop moves on with each turn.
        chunk = chunk % 5 + 2;  // 3, 5, 2, 4, 6, 3 ...
        drain();
    }
    if (discarded) {
        *discarded = parser.DiscardedByteCount();
    }
    return found;
}

}  // namespace

class TestRequestParser : public QObject {
    Q_OBJECT

  private slots:
    void findsRequests_data();
    void findsRequests();
    void memoryStaysBounded();
    void resetForgetsPartialFrame();
};

// Bytes that may still begin a request are pending, not discarded, which is why the trailing 01 03
// 00 counts 0. The strings are joined without a space, so Hex has to read "1301" as two bytes.
void TestRequestParser::findsRequests_data() {
    QTest::addColumn<QString>("stream");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("discarded");
    QTest::newRow("one request") << kMeasurement << QStringList{kMeasurement} << 0;
    QTest::newRow("garbage ahead") << "FF 00 13" + kMeasurement << QStringList{kMeasurement} << 3;
    QTest::newRow("seven zero bytes ahead")
        << "00 00 00 00 00 00 00" + kStatus << QStringList{kStatus} << 7;
    QTest::newRow("back to back") << kMeasurement + kStatus << QStringList{kMeasurement, kStatus}
                                  << 0;
    QTest::newRow("torn frame, then a request")
        << "01 03 00 00 00" + kStatus << QStringList{kStatus} << 5;
    QTest::newRow("bad CRC, then a request")
        << "01 03 00 00 00 22 C5 D4" + kStatus << QStringList{kStatus} << 8;
    QTest::newRow("another unit's request is consumed whole")
        << kOtherUnit + kMeasurement << QStringList{kOtherUnit, kMeasurement} << 0;
    QTest::newRow("trailing partial frame waits")
        << kStatus + "01 03 00" << QStringList{kStatus} << 0;
    // Nine bytes offer two places where an eight-byte frame could start. Both fail, so two bytes
    // are dropped and the other seven wait for more.
    QTest::newRow("nothing intact") << "12 34 56 78 9A BC DE F0 11" << QStringList{} << 2;
}

void TestRequestParser::findsRequests() {
    QFETCH(QString, stream);
    QFETCH(QStringList, expected);
    QFETCH(int, discarded);
    const std::vector<std::uint8_t> bytes = Hex(stream.toLatin1().constData());
    // The result must not depend on how the stream was cut, so all three ways share one expected
    // list and count.
    for (const Feeding feeding : {Feeding::kWhole, Feeding::kByteByByte, Feeding::kUnevenChunks}) {
        std::uint64_t skipped = 0;
        QCOMPARE(ParseAll(bytes, feeding, &skipped), expected);
        QCOMPARE(int(skipped), discarded);
    }
}

void TestRequestParser::memoryStaysBounded() {
    RequestParser parser;
    // The fixed seed gives the same noise in each run.
    SimRandom random(7);
    std::vector<std::uint8_t> noise(100000);
    for (std::uint8_t& byte : noise) {
        byte = random.Byte();
    }
    parser.Feed(noise);
    // A frame has eight bytes, so at most seven can be waiting for their end, however much was
    // fed.
    QVERIFY(parser.PendingByteCount() < 8);
    // Noise can pass for a frame by chance. Such finds are cleared out first, or the queue would
    // not start empty and the dropped count below would come out too high.
    while (parser.Next()) {
    }

    // Found requests nobody collects: the oldest give way.
    const std::size_t extra = 4;
    // Each request carries its own number as its value. With four more than the queue holds,
    // numbers 0 to 3 are pushed out and the first one collected is 4.
    for (std::size_t n = 0; n < RequestParser::kQueueCapacity + extra; ++n) {
        parser.Feed(MakeRequest(1, 0x06, 0x0061, static_cast<std::uint16_t>(n)));
    }
    QCOMPARE(parser.DroppedFrameCount(), std::uint64_t{extra});
    std::size_t count = 0;
    while (const auto frame = parser.Next()) {
        // Compares the low byte alone, so the capacity plus four must not exceed 256.
        QCOMPARE(std::size_t{(*frame)[frame_offset::kValueLow]}, extra + count);
        ++count;
    }
    QCOMPARE(count, RequestParser::kQueueCapacity);
}

void TestRequestParser::resetForgetsPartialFrame() {
    RequestParser parser;
    const std::vector<std::uint8_t> measurement = Hex(kMeasurement.toLatin1().constData());
    parser.Feed(std::span(measurement).first(5));
    QCOMPARE(parser.PendingByteCount(), std::size_t{5});
    parser.Reset();
    // These three bytes would complete the measurement request if the first five were still there.
    // After the reset they are garbage ahead of the status request, the one frame that may come
    // out.
    parser.Feed(std::span(measurement).subspan(5));
    parser.Feed(Hex(kStatus.toLatin1().constData()));
    const auto frame = parser.Next();
    QVERIFY(frame.has_value());
    QCOMPARE(ToHex(*frame), kStatus);
    QVERIFY(!parser.Next().has_value());
}

QTEST_GUILESS_MAIN(TestRequestParser)
#include "test_request_parser.moc"
