/*
 * Tests how a reply that arrives in pieces is gathered and recognised, and the quiet-line times
 * computed for a baud rate. The cases build replies with a valid CRC, feed them to a receiver in
 * chunks and look at which lengths were recognised. Recognition needs the received count to equal
 * a known length and the CRC to match. It leaves the bytes in the buffer, so the buffer must be
 * cleared before the next reply.
 */
#include <QTest>
#include <array>

#include "protocol/crc.h"
#include "protocol/line_timing.h"
#include "protocol/receive_buffer.h"
#include "protocol/requests.h"

using namespace lumacor;

namespace {

constexpr std::array<std::size_t, 2> kMainWindowLengths{kMeasurementReplyLength,
                                                        kStatusReplyLength};

// Fills the reply with a pattern that starts at seed and rises by 13, wrapping at 256, then lets
// SetFrameCrc overwrite the last two bytes.
std::vector<std::uint8_t> Reply(std::size_t length, std::uint8_t seed) {
    std::vector<std::uint8_t> reply(length);
    for (std::size_t i = 0; i < length; ++i) {
        reply[i] = static_cast<std::uint8_t>(seed + i * 13);
    }
    SetFrameCrc(reply);
    return reply;
}

// The main window's receive path: each event appends its chunk (an empty chunk stands for
// an event that is not a receive) and then asks what the buffer holds.
struct MainWindowReceiver {
    // The capacity is the longer of the two lengths in kMainWindowLengths, so a whole reply of
    // either kind fits and anything beyond 39 bytes is an overrun.
    ReceiveBuffer buffer{kMeasurementReplyLength};
    // Gains one entry for each event that recognises a reply, so the same buffered reply can be
    // listed more than once.
    std::vector<std::size_t> recognised;

    void Event(std::span<const std::uint8_t> chunk) {
        buffer.Append(chunk);
        if (const auto length = RecogniseReply(buffer, kMainWindowLengths)) {
            recognised.push_back(*length);
        }
    }
};

}  // namespace

class TestReplyAssembly : public QObject {
    Q_OBJECT

  private slots:
    void splitReplies_data();
    void splitReplies();
    void zeroBytesCount();
    void damagedCrcIsNotRecognisedAndStays();
    void strayByteOverrunsUntilEmptied();
    void nonReceiveEventDecodesAgain();
    void boundedBufferStaysOverrun();
    void checkFrameCrcLeavesBufferAlone();
    void quietLineTimes_data();
    void quietLineTimes();
};

void TestReplyAssembly::splitReplies_data() {
    QTest::addColumn<int>("replyLength");
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<QList<int>>("expectedPerEvent");  // 0: nothing recognised at that event

    QTest::newRow("39 in one event") << 39 << QList<int>{39} << QList<int>{39};
    QTest::newRow("39 as 1+38") << 39 << QList<int>{1, 38} << QList<int>{0, 39};
    // This row has one byte less than a status reply in its first chunk; the next has exactly 21,
    // so there the length fits and the CRC must turn it down.
    QTest::newRow("39 as 20+19") << 39 << QList<int>{20, 19} << QList<int>{0, 39};
    QTest::newRow("39 as 21+18, tested as status first")
        << 39 << QList<int>{21, 18} << QList<int>{0, 39};
    QTest::newRow("21 in one event") << 21 << QList<int>{21} << QList<int>{21};
    QTest::newRow("21 byte by byte") << 21 << QList<int>(21, 1) << [] {
        // The first 20 events expect nothing and the last expects 21.
        QList<int> e(21, 0);
        e.last() = 21;
        return e;
    }();
}

void TestReplyAssembly::splitReplies() {
    QFETCH(int, replyLength);
    QFETCH(QList<int>, chunks);
    QFETCH(QList<int>, expectedPerEvent);

    const auto reply = Reply(static_cast<std::size_t>(replyLength), 0x31);
    MainWindowReceiver receiver;
    std::size_t offset = 0;
    for (int i = 0; i < chunks.size(); ++i) {
        // The list only grows, so a larger size after the event means that this event recognised
        // something.
        const std::size_t before = receiver.recognised.size();
        receiver.Event(std::span(reply).subspan(offset, static_cast<std::size_t>(chunks[i])));
        offset += static_cast<std::size_t>(chunks[i]);
        const int got =
            receiver.recognised.size() > before ? static_cast<int>(receiver.recognised.back()) : 0;
        QCOMPARE(got, expectedPerEvent[i]);
    }
    // Catches a reply that was recognised at more than one event.
    QCOMPARE(receiver.recognised.size(), std::size_t{1});
}

void TestReplyAssembly::zeroBytesCount() {
    // Nineteen zero bytes and their CRC: the count must come from how much was appended, not from
    // where non-zero content ends.
    std::vector<std::uint8_t> reply(kStatusReplyLength, 0x00);
    SetFrameCrc(reply);
    MainWindowReceiver receiver;
    receiver.Event(std::span(reply).first(10));
    QCOMPARE(receiver.buffer.ReceivedCount(), std::size_t{10});
    receiver.Event(std::span(reply).subspan(10));
    QCOMPARE(receiver.recognised, std::vector<std::size_t>{kStatusReplyLength});
}

void TestReplyAssembly::damagedCrcIsNotRecognisedAndStays() {
    // Bytes 37 and 38 are the low and high halves of the CRC; one flipped bit in either must be
    // enough to reject the reply.
    for (std::size_t crcByte : {std::size_t{37}, std::size_t{38}}) {
        auto reply = Reply(kMeasurementReplyLength, 0x10);
        reply[crcByte] ^= 0x01;
        MainWindowReceiver receiver;
        receiver.Event(reply);
        QVERIFY(receiver.recognised.empty());
        QVERIFY(std::equal(reply.begin(), reply.end(), receiver.buffer.Bytes().begin(),
                           receiver.buffer.Bytes().end()));
    }
}

void TestReplyAssembly::strayByteOverrunsUntilEmptied() {
    const auto reply = Reply(kStatusReplyLength, 0x44);
    MainWindowReceiver receiver;
    const std::uint8_t stray = 0x7E;
    receiver.Event(std::span(&stray, 1));
    receiver.Event(reply);
    // One stray byte and 21 reply bytes make 22, which is neither 21 nor 39, so the intact reply
    // behind the stray byte is not found.
    QCOMPARE(receiver.buffer.ReceivedCount(), std::size_t{22});
    QVERIFY(receiver.recognised.empty());
    // An event without data tests the same 22 bytes again and must not change the outcome.
    receiver.Event({});
    QVERIFY(receiver.recognised.empty());

    receiver.buffer.Clear();  // what the next poll does before it sends
    receiver.Event(reply);
    QCOMPARE(receiver.recognised, std::vector<std::size_t>{kStatusReplyLength});
}

void TestReplyAssembly::nonReceiveEventDecodesAgain() {
    const auto reply = Reply(kMeasurementReplyLength, 0x02);
    MainWindowReceiver receiver;
    receiver.Event(reply);
    // The 39 bytes are still in the buffer, so an event that adds nothing recognises them a second
    // time.
    receiver.Event({});
    QCOMPARE(receiver.recognised,
             (std::vector<std::size_t>{kMeasurementReplyLength, kMeasurementReplyLength}));
}

void TestReplyAssembly::boundedBufferStaysOverrun() {
    MainWindowReceiver receiver;
    const std::vector<std::uint8_t> noise(1024, 0x55);
    for (int i = 0; i < 100; ++i) {
        receiver.Event(noise);
    }
    // Of the 102400 bytes fed in, the first 39 are stored; ReceivedCount goes past the capacity,
    // which keeps the excess visible.
    QCOMPARE(receiver.buffer.Bytes().size(), kMeasurementReplyLength);
    QVERIFY(receiver.buffer.Overrun());
    QVERIFY(receiver.buffer.ReceivedCount() > kMeasurementReplyLength);

    // Even when the stored prefix happens to be an intact reply, an overrun buffer holds
    // more than it and is not recognised.
    ReceiveBuffer buffer(kMeasurementReplyLength);
    const auto reply = Reply(kMeasurementReplyLength, 0x21);
    buffer.Append(reply);
    // The first append alone would be recognised; the second finds the buffer full and turns it
    // into an overrun.
    buffer.Append(reply);
    QCOMPARE(RecogniseReply(buffer, kMainWindowLengths), std::nullopt);
}

void TestReplyAssembly::checkFrameCrcLeavesBufferAlone() {
    const auto reply = Reply(kCellVoltageReplyLength, 0x09);
    const auto copy = reply;
    QVERIFY(CheckFrameCrc(reply, kCellVoltageReplyLength));
    QCOMPARE(reply, copy);
    // A length of 23 takes the wrong two bytes for the CRC, 1 cannot hold a CRC, and 25 is more
    // than the 24 bytes there are.
    QVERIFY(!CheckFrameCrc(reply, kCellVoltageReplyLength - 1));
    QVERIFY(!CheckFrameCrc(reply, 1));
    QVERIFY(!CheckFrameCrc(reply, kCellVoltageReplyLength + 1));
}

void TestReplyAssembly::quietLineTimes_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<long long>("gapMicros");
    QTest::addColumn<long long>("boundMicros");
    // 11 bits a character: 3.5 of them, and a 39-byte measurement reply plus that gap.
    QTest::newRow("1200") << 1200 << 32084LL << 357500LL + 32084LL;
    QTest::newRow("2400") << 2400 << 16042LL << 178750LL + 16042LL;
    QTest::newRow("4800") << 4800 << 8021LL << 89375LL + 8021LL;
    // At 9600 baud 38.5 bits take 4010.4 microseconds and 429 bits take 44687.5. Each is rounded
    // up before they are added, giving 48699, where rounding the sum once would give 48698.
    QTest::newRow("9600") << 9600 << 4011LL << 44688LL + 4011LL;
}

void TestReplyAssembly::quietLineTimes() {
    QFETCH(int, baud);
    QFETCH(long long, gapMicros);
    QFETCH(long long, boundMicros);
    QCOMPARE(FrameGap(baud).count(), gapMicros);
    QCOMPARE(QuietLineBound(kMeasurementReplyLength, baud).count(), boundMicros);
}

QTEST_APPLESS_MAIN(TestReplyAssembly)
#include "test_reply_assembly.moc"
