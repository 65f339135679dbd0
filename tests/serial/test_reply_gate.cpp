#include <QSignalSpy>
#include <QTest>

#include "protocol/requests.h"
#include "serial/reply_gate.h"

using namespace lumacor;

// A reply that a port hands over a byte at a time reaches the owner once, whole: a measurement
// reply is not tried as a status reply when it passes that length.
class TestReplyGate : public QObject {
    Q_OBJECT

  private slots:
    void handsOverWholeReplies_data();
    void handsOverWholeReplies();
    void shortReplyAfterTheLineFallsSilent();
    void batchesWithPausesWhileTheReplyIsDue();
};

void TestReplyGate::handsOverWholeReplies_data() {
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QList<int>>("handedOverAt");  // byte counts at which the owner is told
    const int measurement = int(kMeasurementReplyLength);
    const int status = int(kStatusReplyLength);
    QTest::newRow("measurement, expected") << measurement << measurement << QList<int>{measurement};
    QTest::newRow("status, expected") << status << status << QList<int>{status};
    // Without an expectation each length is a possible end, as the owner recognises them.
    QTest::newRow("measurement, not expected")
        << 0 << measurement << QList<int>{status, measurement};
    // Past the longest reply every arrival goes on at once: a flood is not held.
    QTest::newRow("flood") << measurement << measurement + 3
                           << QList<int>{measurement, measurement + 1, measurement + 2,
                                         measurement + 3};
}

void TestReplyGate::handsOverWholeReplies() {
    QFETCH(int, expected);
    QFETCH(int, bytes);
    QFETCH(QList<int>, handedOverAt);
    int arrived = 0;
    QList<int> told;
    ReplyGate gate({kStatusReplyLength, kMeasurementReplyLength}, 1200, [&] { told << arrived; });
    gate.StartReply(std::size_t(expected));
    for (arrived = 1; arrived <= bytes; ++arrived) {
        gate.Arrived(1);
    }
    --arrived;
    QCOMPARE(told, handedOverAt);
    // Nothing was left over for the silence to hand over.
    QTest::qWait(gate.GapMs() * 2);
    QCOMPARE(told, handedOverAt);
}

void TestReplyGate::shortReplyAfterTheLineFallsSilent() {
    int told = 0;
    ReplyGate gate({kStatusReplyLength, kMeasurementReplyLength}, 9600, [&] { ++told; });
    gate.StartReply(kMeasurementReplyLength);
    gate.Arrived(5);
    gate.Arrived(5);
    QCOMPARE(told, 0);
    QTRY_COMPARE_WITH_TIMEOUT(told, 1, gate.GapMs() * 10);
    // A new request starts counting afresh.
    gate.StartReply(kStatusReplyLength);
    gate.Arrived(kStatusReplyLength);
    QCOMPARE(told, 2);
}

// A port that tells of its bytes in batches, with pauses longer than the frame gap, still has
// its reply handed over once, whole, while the expected bytes are not yet due.
void TestReplyGate::batchesWithPausesWhileTheReplyIsDue() {
    QList<int> told;
    int arrived = 0;
    ReplyGate gate({kStatusReplyLength, kMeasurementReplyLength}, 1200, [&] { told << arrived; });
    gate.StartReply(kMeasurementReplyLength);
    const int batch = 6;  // what 1200 bit/s carries in 55 ms
    while (arrived < int(kMeasurementReplyLength)) {
        const int count = std::min(batch, int(kMeasurementReplyLength) - arrived);
        arrived += count;
        gate.Arrived(std::size_t(count));
        if (arrived < int(kMeasurementReplyLength)) {
            QTest::qWait(gate.GapMs() + 10);
        }
    }
    QCOMPARE(told, QList<int>{int(kMeasurementReplyLength)});
}

QTEST_GUILESS_MAIN(TestReplyGate)
#include "test_reply_gate.moc"
