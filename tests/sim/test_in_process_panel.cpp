/*
 * Drives a simulated panel through the transport layer by device name and checks what comes back.
 * One data-driven test registers a panel, opens the transport chosen for that name, writes one
 * request and checks the reply's timing, length, CRC and first two bytes, or the silence where no
 * reply is due. The other test opens a name with nothing registered and expects a SerialError.
 * Registration lives outside the transport, keyed by name, so it comes before Open.
 */
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include "protocol/crc.h"
#include "protocol/requests.h"
#include "serial/in_process_transport.h"
#include "serial/serial_error.h"
#include "serial/transport_factory.h"
#include "sim/in_process_panel.h"

using namespace lumacor;

// The demo mode's panel where there are no pseudo-terminals: the simulated unit inside the
// process, behind the in-process transport that a sim:NAME device name chooses.
class TestInProcessPanel : public QObject {
    Q_OBJECT

  private slots:
    void answersAsTheUnitOnALine_data();
    void answersAsTheUnitOnALine();
    void unknownNameIsAMissingDevice();
};

namespace {
QByteArray Bytes(const RequestFrame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), qsizetype(frame.size()));
}
}  // namespace

void TestInProcessPanel::answersAsTheUnitOnALine_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("replyLength");  // 0: no answer
    QTest::newRow("measurement at 1200")
        << Bytes(MeasurementRequest(1)) << 1200 << int(kMeasurementReplyLength);
    QTest::newRow("status at 9600") << Bytes(StatusRequest(1)) << 9600 << int(kStatusReplyLength);
    QTest::newRow("another unit's") << Bytes(MeasurementRequest(2)) << 9600 << 0;
    // The explicit length keeps the trailing zero byte, which would otherwise end the literal
    // after two bytes.
    QTest::newRow("garbage") << QByteArray("\x01\x03\x00", 3) << 9600 << 0;
}

void TestInProcessPanel::answersAsTheUnitOnALine() {
    QFETCH(QByteArray, request);
    QFETCH(int, baud);
    QFETCH(int, replyLength);
    const QString name = QStringLiteral("sim:test");
    RegisterInProcessDevice(name, std::make_shared<InProcessPanel>());
    QCOMPARE(TransportKindOf(name), TransportKind::kInProcess);
    std::unique_ptr<PortTransport> transport = MakeTransport(TransportKindOf(name));
    LineSettings settings;
    settings.baudRate = baud;
    transport->Open(name, settings, 4096);
    // Attached before Write, so a reply cannot arrive unobserved.
    QSignalSpy arrived(transport.get(), &PortTransport::dataArrived);
    QElapsedTimer clock;
    clock.start();
    transport->Write(request);
    if (replyLength == 0) {
        QVERIFY(!arrived.wait(300));
        UnregisterInProcessDevice(name);
        return;
    }
    QVERIFY(arrived.wait(2000));
    // Paced as the line carries request and reply, 11 bits a byte, handed over whole.
    const qint64 lineMs = 11 * (request.size() + replyLength) * 1000 / baud;
    // Integer division rounds the bound down: an 8-byte request and a 20-byte reply at 1200 baud
    // give 11 * 28 * 1000 / 1200 = 256 ms.
    QVERIFY2(clock.elapsed() >= lineMs, qPrintable(QString::number(clock.elapsed())));
    // wait returns at the first signal, so a reply delivered in pieces would fail here or on the
    // byte count below.
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(transport->BytesAvailable(), qint64(replyLength));
    QByteArray reply(replyLength, '\0');
    QCOMPARE(transport->Read(reply.data(), replyLength), qint64(replyLength));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(reply.constData());
    QVERIFY(CheckFrameCrc(std::span(bytes, std::size_t(replyLength)), std::size_t(replyLength)));
    QCOMPARE(reply.at(0), request.at(0));  // the unit's address
    QCOMPARE(reply.at(1), request.at(1));  // the function asked for
    transport->Close();
    UnregisterInProcessDevice(name);
}

void TestInProcessPanel::unknownNameIsAMissingDevice() {
    InProcessTransport transport;
    try {
        transport.Open(QStringLiteral("sim:nothing"), LineSettings{}, 4096);
        QFAIL("opened a device nothing is registered under");
    } catch (const SerialError& error) {
        QVERIFY2(error.Description().contains(QStringLiteral("设备不存在")),
                 qPrintable(error.Description()));
    }
    // A failed Open must leave the transport closed, and writing to it must throw.
    QVERIFY(!transport.IsOpen());
    QVERIFY_THROWS_EXCEPTION(SerialError, transport.Write(QByteArray("x")));
}

QTEST_GUILESS_MAIN(TestInProcessPanel)
#include "test_in_process_panel.moc"
