// A local port given the lengths of its replies is read on a thread of its own and raises one
// receive event per chunk of a reply: every byte still arrives, in order, and the faults of the
// line (a device that goes away, input waiting from before the opening, a line that stops
// taking data) end as they do on a port that raises an event for every byte. A send on a line
// that does not take data gives up within tens of milliseconds and leaves the port open.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <memory>
#include <thread>

#include "protocol/requests.h"
#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/line_settings.h"
#include "serial/port_operations.h"
#include "serial/serial_error.h"
#include "support/pty_pair.h"

using namespace lumacor;
using lumacor::test::PtyPair;

namespace {

const std::vector<std::size_t> kReplyLengths{kStatusReplyLength, kMeasurementReplyLength};
constexpr int kByteGapMs = 9;  // one byte at 1200 bit/s, 11 bits each

// A port on a fresh pty, opened as the windows open theirs, that records its receive events
// and what they brought.
struct Port {
    explicit Port(bool chunked) {
        ports.SetDevice(1, pty.SlavePath());
        if (chunked) {
            comm.SetHandOverLengths(kReplyLengths);
        }
        OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), [](const QString&) {});
        QObject::connect(&comm, &CMSComm::OnComm, [this] {
            if (comm.CommEvent() == comm_event::kReceive) {
                ++receiveEvents;
                received += comm.Input();
            } else {
                codes << comm.CommEvent();
            }
        });
    }

    // Writes `bytes` from the far end one at a time, paced like the line (or `gapMs` apart),
    // while this thread's event loop runs; waits until they have all arrived.
    bool Receive(const QByteArray& bytes, int gapMs = kByteGapMs) {
        std::atomic<bool> written{false};
        std::thread farEnd([&] {
            for (const char byte : bytes) {
                pty.Write(QByteArray(1, byte));
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            }
            written = true;
        });
        const qsizetype wanted = received.size() + bytes.size();
        const bool arrived =
            QTest::qWaitFor([&] { return written && received.size() >= wanted; }, 10'000);
        farEnd.join();
        return arrived;
    }

    PtyPair pty;
    ComPorts ports;
    CMSComm comm{&ports};
    QByteArray received;
    int receiveEvents = 0;
    QList<short> codes;
};

QByteArray Pattern(int length) {
    QByteArray bytes;
    for (int i = 0; i < length; ++i) {
        bytes.append(static_cast<char>(i * 7 + 1));
    }
    return bytes;
}

}  // namespace

class TestChunkedReading : public QObject {
    Q_OBJECT

  private slots:
    void everyByteArrivesInOrder_data();
    void everyByteArrivesInOrder();
    void vanishedDeviceIsReportedOnce_data();
    void vanishedDeviceIsReportedOnce();
    void inputWaitingBeforeOpeningIsDiscarded();
    void lineThatStopsTakingDataFailsTheSend_data();
    void lineThatStopsTakingDataFailsTheSend();
    void bitRateChangedWhileBytesArriveStaysSet();
};

void TestChunkedReading::everyByteArrivesInOrder_data() {
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<int>("expected");  // the reply length the request asks for; 0: not said
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("mostEvents");
    QTest::addColumn<int>("gapMs");  // between two bytes the far end writes
    const int status = int(kStatusReplyLength);
    const int measurement = int(kMeasurementReplyLength);
    // At each reply length reached, and once the line is silent.
    QTest::newRow("status reply") << true << 0 << status << 3 << kByteGapMs;
    QTest::newRow("measurement reply") << true << 0 << measurement << 4 << kByteGapMs;
    QTest::newRow("short reply") << true << 0 << 10 << 3 << kByteGapMs;
    QTest::newRow("beyond the longest (garbage)") << true << 0 << 200 << 12 << kByteGapMs;
    // The reply the request asks for comes in one event, not at each length it passes.
    QTest::newRow("status reply, expected") << true << status << status << 1 << kByteGapMs;
    QTest::newRow("measurement reply, expected")
        << true << measurement << measurement << 1 << kByteGapMs;
    // Another reply than the one asked for still arrives whole, after the line falls silent.
    QTest::newRow("status reply, a measurement reply expected")
        << true << measurement << status << 1 << kByteGapMs;
    QTest::newRow("measurement reply, a status reply expected")
        << true << status << measurement << 2 << kByteGapMs;
    QTest::newRow("short reply, expected") << true << measurement << 10 << 1 << kByteGapMs;
    // Without the lengths: one event for every byte, as the driver hands each over.
    QTest::newRow("status reply, byte by byte") << false << 0 << status << 1000 << kByteGapMs;
    // A sender slower than the bit rate: the rest of the reply is not all there when the time
    // it takes on the line has passed; what came is handed over, and the rest is waited for in
    // chunks, not byte by byte.
    QTest::newRow("measurement reply, expected, a slow sender")
        << true << measurement << measurement << 6 << 2 * kByteGapMs;
    // A sender faster than the bit rate (a pseudo-terminal written to at its own pace): waited
    // on, not slept through at the bit rate, and still handed over in one event.
    QTest::newRow("measurement reply, expected, a fast sender")
        << true << measurement << measurement << 1 << 1;
}

void TestChunkedReading::everyByteArrivesInOrder() {
    QFETCH(bool, chunked);
    QFETCH(int, expected);
    QFETCH(int, length);
    QFETCH(int, mostEvents);
    QFETCH(int, gapMs);
    Port port(chunked);
    port.comm.ExpectReply(static_cast<std::size_t>(expected));
    SendFrame(port.comm, MeasurementRequest(1));
    QCOMPARE(port.pty.Read(8, 1000).size(), 8);
    const QByteArray reply = Pattern(length);
    QVERIFY(port.Receive(reply, gapMs));
    QTest::qWait(300);  // anything late or doubled would come now
    QCOMPARE(port.received, reply);
    qInfo("%d bytes in %d receive events", length, port.receiveEvents);
    QVERIFY2(port.receiveEvents <= mostEvents, qPrintable(QString::number(port.receiveEvents)));
    if (!chunked) {
        QVERIFY2(port.receiveEvents >= length / 2, qPrintable(QString::number(port.receiveEvents)));
    }
    QVERIFY(port.codes.isEmpty());
}

void TestChunkedReading::vanishedDeviceIsReportedOnce_data() {
    QTest::addColumn<bool>("midReply");
    QTest::newRow("quiet line") << false;
    QTest::newRow("in the middle of a reply") << true;
}

void TestChunkedReading::vanishedDeviceIsReportedOnce() {
    QFETCH(bool, midReply);
    auto port = std::make_unique<Port>(true);
    if (midReply) {
        QVERIFY(port->Receive(Pattern(5)));
    }
    // The far end goes away: its descriptor becomes /dev/null, which closes the pty's master
    // and leaves the number to the fixture, which closes it at the end.
    const int nothing = ::open("/dev/null", O_RDWR);
    QVERIFY(::dup2(nothing, port->pty.MasterFd()) >= 0);
    ::close(nothing);
    QTRY_VERIFY(!port->comm.PortOpen());
    QTest::qWait(100);
    QCOMPARE(port->codes.count(comm_event::kDeviceLost), 1);
    QCOMPARE(port->codes.size(), 1);
    QVERIFY(port->comm.FaultDescription().contains(port->comm.Device()));
    QVERIFY_THROWS_EXCEPTION(SerialError, SendFrame(port->comm, MeasurementRequest(1)));
}

void TestChunkedReading::inputWaitingBeforeOpeningIsDiscarded() {
    PtyPair pty;
    ComPorts ports;
    ports.SetDevice(1, pty.SlavePath());
    // Held open so that what the far end writes now waits in the driver.
    const int early = ::open(pty.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(early >= 0);
    pty.Write(Pattern(12));
    CMSComm comm(&ports);
    comm.SetHandOverLengths(kReplyLengths);
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), [](const QString&) {});
    ::close(early);
    QByteArray received;
    connect(&comm, &CMSComm::OnComm, this, [&] { received += comm.Input(); });
    QTest::qWait(300);
    QVERIFY2(received.isEmpty(), received.toHex(' ').constData());
    pty.Write(Pattern(3));
    QTRY_COMPARE(received, Pattern(3));
}

void TestChunkedReading::lineThatStopsTakingDataFailsTheSend_data() {
    QTest::addColumn<bool>("chunked");
    QTest::newRow("read on its own thread") << true;
    QTest::newRow("read by the port") << false;
}

void TestChunkedReading::lineThatStopsTakingDataFailsTheSend() {
    QFETCH(bool, chunked);
    PtyPair pty;
    ComPorts ports;
    ports.SetDevice(1, pty.SlavePath());
    // The test's own descriptor on the line, to suspend its output.
    const int line = ::open(pty.SlavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    QVERIFY(line >= 0);
    CMSComm comm(&ports);
    if (chunked) {
        comm.SetHandOverLengths(kReplyLengths);
    }
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), [](const QString&) {});
    QCOMPARE(tcflow(line, TCOOFF), 0);
    QElapsedTimer clock;
    clock.start();
    // A frame no other program on this machine sends: a monitor elsewhere that reopens a
    // vanished pty by its number may write its own polls into this one.
    const RequestFrame held = CellVoltageRequest(0x7E, BatteryGroup::kGroup2);
    QString description;
    try {
        SendFrame(comm, held);
    } catch (const SerialError& error) {
        description = error.Description();
    }
    const qint64 blockedMs = clock.elapsed();
    qInfo("the send gave up after %lld ms: %s", blockedMs, qPrintable(description));
    QVERIFY2(!description.isEmpty(), "a send on a stopped line succeeded");
    QVERIFY(description.contains(pty.SlavePath()));
    QVERIFY2(blockedMs < 500, qPrintable(QString::number(blockedMs)));  // it used to be 1000
    // The device is there, only its line stopped: the port stays open, no fault is kept.
    QVERIFY(comm.PortOpen());
    QVERIFY(comm.FaultDescription().isEmpty());

    // Taking data again, the next send goes out on the same port; the refused frame never does.
    QCOMPARE(tcflow(line, TCOON), 0);
    const QByteArray stale = pty.Read(64, 200);
    QVERIFY2(
        !stale.contains(QByteArray(reinterpret_cast<const char*>(held.data()), int(held.size()))),
        stale.toHex(' ').constData());
    SendFrame(comm, StatusRequest(1));
    const RequestFrame status = StatusRequest(1);
    QVERIFY(pty.Read(64, 1000).contains(
        QByteArray(reinterpret_cast<const char*>(status.data()), int(status.size()))));
    ::close(line);
}

void TestChunkedReading::bitRateChangedWhileBytesArriveStaysSet() {
    // The reader changes VMIN at every reply it counts and at every gap; the window changes the
    // bit rate meanwhile. Neither may write back the other's old settings: after each change,
    // and after the reader has gone on reading for a while, the line holds the new rate.
    Port port(true);
    std::atomic<bool> stop{false};
    QByteArray sent;
    std::thread farEnd([&] {
        for (int round = 0; !stop; ++round) {
            const QByteArray chunk = Pattern(1 + (round * 7) % 30);
            port.pty.Write(chunk);
            sent += chunk;
            std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 20 : 1));
        }
    });
    const speed_t speeds[] = {B1200, B2400, B4800, B9600};
    QString wrong;
    for (int change = 0; change < 120 && wrong.isEmpty(); ++change) {
        const int index = (change * 3 + 1) % 4;  // every rate follows every other
        port.comm.SetSettings(QString::fromLatin1(LineSettingsTable[std::size_t(index)]));
        SendFrame(port.comm, StatusRequest(1));  // a new reply to count: VMIN changes again
        for (int look = 0; look < 2 && wrong.isEmpty(); ++look) {
            termios line{};
            QCOMPARE(tcgetattr(port.pty.MasterFd(), &line), 0);
            if (cfgetospeed(&line) != speeds[index] || cfgetispeed(&line) != speeds[index]) {
                wrong = QStringLiteral("change %1 to %2: the line has speed constant %3")
                            .arg(change)
                            .arg(LineSettingsTable[std::size_t(index)])
                            .arg(cfgetospeed(&line));
            }
            QTest::qWait(4);
        }
        port.pty.Read(1 << 12, 1);  // what the line sent is read off, so it never fills up
    }
    stop = true;
    farEnd.join();
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QTRY_COMPARE(port.received.size(), sent.size());
    QCOMPARE(port.received, sent);
    QVERIFY(port.codes.isEmpty());
}

QTEST_GUILESS_MAIN(TestChunkedReading)
#include "test_chunked_reading.moc"
