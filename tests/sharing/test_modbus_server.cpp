/*
 * Runs a real ModbusSharing server on local addresses and talks to it over plain TCP, checking who
 * may connect, who is dropped and when, and what is reported if listening fails. A test picks a
 * port, fills ModbusServerOptions, starts a RunningServer and waits for its listening signal
 * before the first RawClient connects. The clients block the test thread on their sockets, which
 * works because the server answers from a thread of its own. The usual probe is register 012E,
 * which is answered even before a panel reply has been fed in.
 */
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <memory>

#include "protocol/crc.h"
#include "protocol/requests.h"
#include "sharing/modbus_sharing.h"
#include "support/hex.h"
#include "support/module_free_copy.h"

using namespace lumacor;
using namespace lumacor::sharing;
using namespace std::chrono_literals;
using lumacor::test::Hex;
using lumacor::test::ToHex;

namespace {

quint16 FreePort(const QHostAddress& address = QHostAddress::LocalHost) {
    QTcpServer probe;
    probe.listen(address, 0);
    return probe.serverPort();
}

ModbusServerOptions Options(const QString& host, quint16 port) {
    ModbusServerOptions options;
    options.endpoint = {host, port};
    return options;
}

// A server on its thread, listening before the test goes on.
struct RunningServer {
    // The spies are connected before the body calls Start(), so even a signal sent from inside
    // Start() is recorded. Being declared after sharing, they are also destroyed before the object
    // they watch.
    explicit RunningServer(ModbusServerOptions options)
        : sharing(std::make_unique<ModbusSharing>(std::move(options))),
          listening(sharing.get(), &ModbusSharing::listening),
          failed(sharing.get(), &ModbusSharing::listenFailed) {
        sharing->Start();
    }
    // wait() only notices a signal that arrives from now on; the second condition accepts one
    // recorded earlier.
    bool WaitListening() { return listening.wait(5000) || !listening.isEmpty(); }

    std::unique_ptr<ModbusSharing> sharing;
    QSignalSpy listening;
    QSignalSpy failed;
};

// A client of our own for what no Modbus tool sends: garbage, silence, a chosen source address.
class RawClient {
  public:
    // The source address has to be bound before connecting; a null one leaves the choice to the
    // system. True means the TCP handshake is done, which can happen before the server turns a
    // client away, so admission is proved by Ask() or WaitDropped().
    bool Connect(const QHostAddress& server, quint16 port, const QHostAddress& from = {}) {
        if (!from.isNull() && !socket_.bind(from)) {
            return false;
        }
        socket_.connectToHost(server, port);
        return socket_.waitForConnected(3000);
    }
    // One request (PDU) with transaction id 7, unit 1; the response's PDU, or "" on none.
    QString Ask(const char* pdu) {
        const std::vector<std::uint8_t> body = Hex(pdu);
        QByteArray frame = QByteArray::fromHex("0007 0000");
        // The length field counts the unit id and the PDU, hence size + 1, high byte first. For 03
        // 012E 0001 the body has 5 bytes and the frame is 00 07 00 00 00 06 01 03 01 2E 00 01.
        frame.append(static_cast<char>((body.size() + 1) >> 8));
        frame.append(static_cast<char>((body.size() + 1) & 0xFF));
        frame.append('\x01');
        frame.append(reinterpret_cast<const char*>(body.data()),
                     static_cast<qsizetype>(body.size()));
        socket_.write(frame);
        QByteArray answer;
        // TCP may deliver the response in pieces, so reading goes on until the header is in and
        // the length in bytes 4 and 5 is met: a length of 5 is complete at 6 + 5 = 11 bytes. The
        // size check must stay first, since it guards the two reads after it.
        while (answer.size() < 7 || answer.size() < 6 + (static_cast<std::uint8_t>(answer[4]) << 8 |
                                                         static_cast<std::uint8_t>(answer[5]))) {
            // Fails on a closed connection as well as on a timeout, so an empty result does not
            // tell which. The three seconds apply to one wait, not to the whole answer.
            if (!socket_.waitForReadyRead(3000)) {
                return {};
            }
            answer += socket_.readAll();
        }
        return QString::fromLatin1(answer.mid(7).toHex(' ').toUpper());
    }
    // True once the server has closed the connection, within `timeout`.
    bool WaitDropped(std::chrono::milliseconds timeout) {
        // With a zero timeout this is the sole check, and it sees a close only if the event loop
        // or an earlier wait has already handled it.
        if (socket_.state() == QAbstractSocket::UnconnectedState) {
            return true;
        }
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeout.count()) {
            // The wait is what lets the socket notice the close without an event loop; data that
            // arrives meanwhile is thrown away.
            socket_.waitForReadyRead(20);
            socket_.readAll();
            if (socket_.state() == QAbstractSocket::UnconnectedState) {
                return true;
            }
        }
        return false;
    }
    QTcpSocket& Socket() { return socket_; }

  private:
    QTcpSocket socket_;
};

// Builds a reply of 17 registers that count up from first, high byte first: with 0x0100, register
// 0 is 01 00 and register 16 is 01 10. Byte 2 is the data length, 17 * 2 = 34.
std::vector<std::uint8_t> MeasurementReply(std::uint16_t first) {
    std::vector<std::uint8_t> reply(kMeasurementReplyLength);
    reply[0] = 1;
    reply[1] = 0x03;
    reply[2] = 34;
    for (std::size_t i = 0; i < 17; ++i) {
        reply[3 + 2 * i] = static_cast<std::uint8_t>((first + i) >> 8);
        reply[4 + 2 * i] = static_cast<std::uint8_t>((first + i) & 0xFF);
    }
    // Comes last because the CRC covers the bytes before it.
    SetFrameCrc(reply);
    return reply;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test it is named after. Servers are built inside the tests, so none is carried over from one to
// the next.
class TestModbusServer : public QObject {
    Q_OBJECT

  private slots:
    void listensOnlyOnTheAddressGiven_data();
    void listensOnlyOnTheAddressGiven();
    void servesSixteenClientsAtOnce();
    void dropsAClientThatSpeaksNoModbus();
    void dropsAClientSilentForTheIdleTime();
    void turnsAwayClientsBeyondTheLimit();
    void servesOnlyTheAllowedClients();
    void saysWhyItCannotListenAndTriesAgain();
#ifdef Q_OS_LINUX  // a copy of the test elsewhere lacks the libraries beside it on Windows
    void missingModuleIsAListenFailureNamingIt();
#endif
};

// The unreachable addresses are loopback ones too, so a failed connection there shows that the
// server bound the one address and not a wildcard.
void TestModbusServer::listensOnlyOnTheAddressGiven_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("reachable");
    QTest::addColumn<QStringList>("unreachable");
    QTest::newRow("127.0.0.2") << "127.0.0.2" << QStringList{"127.0.0.2"}
                               << QStringList{"127.0.0.1", "::1"};
    QTest::newRow("::1") << "::1" << QStringList{"::1"} << QStringList{"127.0.0.1"};
    QTest::newRow("a name") << "localhost" << QStringList{"127.0.0.1"} << QStringList{"127.0.0.2"};
}

void TestModbusServer::listensOnlyOnTheAddressGiven() {
    QFETCH(QString, host);
    QFETCH(QStringList, reachable);
    QFETCH(QStringList, unreachable);
    const quint16 port = FreePort();
    RunningServer server(Options(host, port));
    // value(0) gives an empty variant when no failure was recorded, so building the message cannot
    // index past the end.
    QVERIFY2(server.WaitListening(), qPrintable(server.failed.value(0).value(0).toString()));
    for (const QString& address : reachable) {
        RawClient client;
        QVERIFY2(client.Connect(QHostAddress(address), port), qPrintable(address));
        QCOMPARE(client.Ask("03 012E 0001"), QStringLiteral("03 02 00 00"));
    }
    for (const QString& address : unreachable) {
        RawClient client;
        QVERIFY2(!client.Connect(QHostAddress(address), port), qPrintable(address));
    }
}

void TestModbusServer::servesSixteenClientsAtOnce() {
    const quint16 port = FreePort();
    RunningServer server(Options(QStringLiteral("127.0.0.1"), port));
    QVERIFY(server.WaitListening());
    server.sharing->Snapshot().OnIntactReply(MeasurementReply(0x0100));
    // QTcpSocket can be neither copied nor moved, so the clients sit behind pointers while the
    // vector grows. Keeping them in it holds the sixteen connections open together.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        QVERIFY(clients.back()->Connect(QHostAddress::LocalHost, port));
    }
    // All connected at once, each answered, each still served after the others.
    for (int round = 0; round < 2; ++round) {
        for (const auto& client : clients) {
            // Register 16 of the reply fed in above: 0x0100 + 16 = 0x0110.
            QCOMPARE(client->Ask("03 0010 0001"), QStringLiteral("03 02 01 10"));
        }
    }
}

void TestModbusServer::dropsAClientThatSpeaksNoModbus() {
    const quint16 port = FreePort();
    RunningServer server(Options(QStringLiteral("127.0.0.1"), port));
    QVERIFY(server.WaitListening());
    RawClient good;
    RawClient garbage;
    QVERIFY(good.Connect(QHostAddress::LocalHost, port));
    QVERIFY(garbage.Connect(QHostAddress::LocalHost, port));
    // Bytes 2 and 3 are "T" and a space, 0x5420 where the protocol id has to be 0.
    garbage.Socket().write("GET / HTTP/1.1\r\n\r\n");
    QVERIFY(garbage.WaitDropped(1s));
    QCOMPARE(good.Ask("03 012E 0001"), QStringLiteral("03 02 00 00"));
}

void TestModbusServer::dropsAClientSilentForTheIdleTime() {
    const quint16 port = FreePort();
    ModbusServerOptions options = Options(QStringLiteral("127.0.0.1"), port);
    options.idleTimeout = 600ms;
    RunningServer server(options);
    QVERIFY(server.WaitListening());
    RawClient silent;
    RawClient talking;
    QVERIFY(silent.Connect(QHostAddress::LocalHost, port));
    QVERIFY(talking.Connect(QHostAddress::LocalHost, port));
    QElapsedTimer clock;
    clock.start();
    // Each request starts the idle time afresh: three idle times of requests keep it on.
    while (clock.elapsed() < 1800) {
        QCOMPARE(talking.Ask("03 012E 0001"), QStringLiteral("03 02 00 00"));
        QTest::qWait(200);
    }
    // No waiting here: the silent client must be gone already, and qWait() above ran the event
    // loop in which its socket learns of it.
    QVERIFY(silent.WaitDropped(0ms));
    // The last request was about 200 ms ago, so 300 ms more stays under the idle time of 600 ms;
    // the further second then lets it run out.
    QVERIFY(!talking.WaitDropped(300ms));
    QVERIFY(talking.WaitDropped(1s));
}

void TestModbusServer::turnsAwayClientsBeyondTheLimit() {
    const quint16 port = FreePort();
    ModbusServerOptions options = Options(QStringLiteral("127.0.0.1"), port);
    options.maxClients = 2;
    RunningServer server(options);
    QVERIFY(server.WaitListening());
    RawClient first;
    RawClient second;
    RawClient third;
    QVERIFY(first.Connect(QHostAddress::LocalHost, port));
    QVERIFY(second.Connect(QHostAddress::LocalHost, port));
    // The answer shows that second holds a place, so the limit of two is reached before third
    // arrives.
    QCOMPARE(second.Ask("03 012E 0001"), QStringLiteral("03 02 00 00"));
    // The result is ignored, since the handshake may succeed before the server closes the
    // connection.
    third.Connect(QHostAddress::LocalHost, port);
    QVERIFY(third.WaitDropped(1s));
    QCOMPARE(first.Ask("03 012E 0001"), QStringLiteral("03 02 00 00"));
    // A place that comes free is taken again.
    first.Socket().abort();
    // Each try is a client of its own, which takes the place while it lasts; the first that is
    // answered ends the tries (the check after the wait must not make one more).
    bool taken = false;
    // Connecting alone would not prove a place was given, so a try counts only once it is
    // answered. The client closes on return, which frees its place for the next try.
    const auto tryAgain = [port] {
        RawClient fourth;
        return fourth.Connect(QHostAddress::LocalHost, port) &&
               !fourth.Ask("03 012E 0001").isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(taken || (taken = tryAgain()), 20000);
}

void TestModbusServer::servesOnlyTheAllowedClients() {
    const quint16 port = FreePort(QHostAddress::AnyIPv4);
    ModbusServerOptions options = Options(QStringLiteral("0.0.0.0"), port);
    QString error;
    // Parse() gives no value for a bad list, so the text dereferenced here must be a valid one.
    options.allowed = *ClientAllowList::Parse(QStringLiteral("127.0.0.2, 10.0.0.0/8"), &error);
    RunningServer server(options);
    QVERIFY(server.WaitListening());
    RawClient allowed;
    // Both clients reach the same server address and differ in the source they bind, which is what
    // the list is matched against.
    QVERIFY(allowed.Connect(QHostAddress::LocalHost, port, QHostAddress("127.0.0.2")));
    QCOMPARE(allowed.Ask("03 012E 0001"), QStringLiteral("03 02 00 00"));
    RawClient other;
    other.Connect(QHostAddress::LocalHost, port, QHostAddress("127.0.0.3"));
    QCOMPARE(other.Ask("03 012E 0001"), QString());
    QVERIFY(other.WaitDropped(1s));
}

void TestModbusServer::saysWhyItCannotListenAndTriesAgain() {
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    ModbusServerOptions options = Options(QStringLiteral("127.0.0.1"), occupant.serverPort());
    options.retryPeriod = 200ms;
    // The options are passed by value, so the endpoint can still be read from them at the end of
    // the test.
    RunningServer server(options);
    QVERIFY(server.failed.wait(5000));
    QCOMPARE(server.failed.first().first().toString(),
             QStringLiteral("Modbus TCP 服务无法在 127.0.0.1:%1 上监听：端口 %1 已被其他程序占用。")
                 .arg(occupant.serverPort()));
    // Said once, however often it tries again; and it listens once the port is free.
    QTest::qWait(700);
    // The 700 ms leave room for about three further tries at 200 ms apart.
    QCOMPARE(server.failed.size(), 1);
    occupant.close();
    QVERIFY(server.WaitListening());
    QCOMPARE(server.listening.first().first().toString(),
             QStringLiteral("127.0.0.1:%1").arg(options.endpoint.port));
}

// Without the server's module nothing listens, the failure names the file once, and the
// sharing ends cleanly.
#ifdef Q_OS_LINUX
void TestModbusServer::missingModuleIsAListenFailureNamingIt() {
    // In the ordinary run the test has itself run by name in a module-free copy, and that result
    // decides. The name passed must match this slot's.
    if (!test::InModuleFreeCopy()) {
        QByteArray output;
        QVERIFY2(test::PassesInModuleFreeCopy(
                     QStringLiteral("missingModuleIsAListenFailureNamingIt"), &output),
                 output.constData());
        return;
    }
    RunningServer server(Options(QStringLiteral("127.0.0.1"), 1502));
    // Checked without waiting: the failure has to be reported before Start() returns.
    QCOMPARE(server.failed.size(), 1);
    const QString text = server.failed.first().first().toString();
    QVERIFY2(text.startsWith(QStringLiteral("Modbus TCP 服务无法启动：无法载入程序模块 ")),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("lumacor-modbus-server")), qPrintable(text));
    // Gives a repeated failure or a late listening signal time to show up.
    QTest::qWait(100);
    QCOMPARE(server.failed.size(), 1);
    QVERIFY(server.listening.isEmpty());
}
#endif

QTEST_GUILESS_MAIN(TestModbusServer)
#include "test_modbus_server.moc"
