// A port on a serial device server, against servers written here on the loopback interface
// that do what real ones do when things go wrong: stay silent, accept and close at once, say
// why they close ("Device open failure: ..." as ser2net does when its device is missing), or
// leave a telnet subnegotiation unfinished. Reading when nothing has come must keep the
// line; an outage costs one loss event however the server fails.

#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <functional>

#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/network_transport.h"
#include "serial/port_operations.h"
#include "serial/serial_error.h"
#include "support/module_free_copy.h"

using namespace lumacor;

namespace {

QByteArray H(const char* hex) {
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

// What ser2net's telnet(rfc2217) accepter sends first.
const QByteArray kGreeting = H("ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c");
const QByteArray kDeviceMissing = "Device open failure: Value or file not found\r\n";

// What a server does with each connection it accepts.
enum class Conduct {
    kHold,           // keeps it, silent
    kCloseAtOnce,    // closes it as soon as it is accepted
    kSayAndClose,    // sends `words` and closes
    kComPortServer,  // sends `words`, then answers every COM-PORT command as ser2net does
};

// A server on 127.0.0.1 that treats every connection as told and keeps what it received.
class TestServer : public QObject {
  public:
    explicit TestServer(Conduct conduct, QByteArray words = {})
        : conduct_(conduct), words_(std::move(words)) {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, &TestServer::OnConnection);
    }

    QString Url(const char* scheme) const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(QLatin1String(scheme))
            .arg(server_.serverPort());
    }
    void SetConduct(Conduct conduct) { conduct_ = conduct; }
    int Connections() const { return connections_; }
    const QByteArray& Received() const { return received_; }
    QTcpSocket* Client() const { return client_; }
    void CloseClient() {
        if (client_) {
            client_->close();
        }
    }

  private:
    void OnConnection() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            ++connections_;
            client_ = socket;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnBytes(socket); });
            if (conduct_ == Conduct::kCloseAtOnce) {
                socket->close();
                continue;
            }
            socket->write(words_);
            if (conduct_ == Conduct::kSayAndClose) {
                socket->flush();
                socket->close();
            }
        }
    }

    void OnBytes(QTcpSocket* socket) {
        received_ += socket->readAll();
        if (conduct_ != Conduct::kComPortServer) {
            return;
        }
        // Each complete IAC SB COM-PORT code value IAC SE is confirmed with code + 100 and
        // the value: the values this program sends at 1200 bit/s hold no IAC.
        for (qsizetype start; (start = received_.indexOf(H("ff fa 2c"), answered_)) >= 0;) {
            const qsizetype end = received_.indexOf(H("ff f0"), start + 3);
            if (end < 0) {
                break;
            }
            QByteArray payload = received_.mid(start + 3, end - start - 3);
            payload[0] = static_cast<char>(payload[0] + 100);
            socket->write(H("ff fa 2c") + payload + H("ff f0"));
            answered_ = end + 2;
        }
    }

    Conduct conduct_;
    QByteArray words_;
    QTcpServer server_;
    QPointer<QTcpSocket> client_;
    QByteArray received_;
    qsizetype answered_ = 0;
    int connections_ = 0;
};

// COM1 on a server, with every loss event's description.
struct NetworkPort {
    explicit NetworkPort(const QString& url) {
        ports.SetDevice(1, url);
        QObject::connect(&comm, &CMSComm::OnComm, [this] {
            if (comm.CommEvent() == comm_event::kDeviceLost) {
                losses << comm.FaultDescription();
            } else {
                ++receiveEvents;
            }
        });
    }

    void Open() {
        OpenSerialPort(comm, QStringLiteral("1200,m,8,1"),
                       [this](const QString& warning) { warnings << warning; });
    }

    ComPorts ports;
    CMSComm comm{&ports};
    QStringList losses;
    QStringList warnings;
    int receiveEvents = 0;
};

}  // namespace

class TestNetworkTransport : public QObject {
    Q_OBJECT

  private slots:
    void readingBeforeAnythingCameKeepsTheLine_data();
    void readingBeforeAnythingCameKeepsTheLine();
    void oneLossAnOutageWhateverTheServerDoes_data();
    void oneLossAnOutageWhateverTheServerDoes();
    void aConnectionThatHeldEndsTheOutage();
    void unfinishedSubnegotiationDoesNotHideTheOption();
    void missingModuleFailsEachOpenNamingIt();
};

void TestNetworkTransport::readingBeforeAnythingCameKeepsTheLine_data() {
    QTest::addColumn<QString>("scheme");
    QTest::newRow("tcp") << "tcp";
    QTest::newRow("rfc2217") << "rfc2217";
}

void TestNetworkTransport::readingBeforeAnythingCameKeepsTheLine() {
    QFETCH(QString, scheme);
    const bool telnet = scheme == QStringLiteral("rfc2217");
    TestServer server(telnet ? Conduct::kComPortServer : Conduct::kHold, telnet ? kGreeting : "");
    NetworkPort port(server.Url(qPrintable(scheme)));
    port.Open();
    QTRY_VERIFY_WITH_TIMEOUT(server.Client() != nullptr, 2000);
    // The client's side of the connection is up, and for telnet the option agreed.
    QTest::qWait(100);

    // Read again and again while the server says nothing, as a window waiting for a quiet
    // line does.
    for (int read = 0; read < 5; ++read) {
        try {
            QVERIFY(port.comm.Input().isEmpty());
        } catch (const SerialError& error) {
            QFAIL(qPrintable(error.Description()));
        }
    }
    QTest::qWait(100);
    QCOMPARE(port.losses, QStringList{});
    QCOMPARE(server.Connections(), 1);

    // And the line still carries what the unit sends.
    server.Client()->write(H("01 03 02"));
    QTRY_VERIFY_WITH_TIMEOUT(port.receiveEvents > 0, 2000);
    QCOMPARE(port.comm.Input().toHex(' '), QByteArray("01 03 02"));
}

void TestNetworkTransport::oneLossAnOutageWhateverTheServerDoes_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("conduct");  // -1: nothing listens
    QTest::addColumn<QByteArray>("words");
    QTest::addColumn<QString>("described");  // what the one loss must say
    const QString said = QStringLiteral("服务器说：“Device open failure: Value or file not found”");
    QTest::newRow("refused") << "tcp" << -1 << QByteArray() << QStringLiteral("连接被拒绝");
    QTest::newRow("accepted, closed at once")
        << "tcp" << int(Conduct::kCloseAtOnce) << QByteArray() << QStringLiteral("关闭了连接");
    QTest::newRow("tcp: device missing")
        << "tcp" << int(Conduct::kSayAndClose) << kDeviceMissing << said;
    QTest::newRow("rfc2217: device missing")
        << "rfc2217" << int(Conduct::kSayAndClose) << kGreeting + kDeviceMissing << said;
    // A reply cut off is no text: nothing is quoted.
    QTest::newRow("binary, then closed")
        << "tcp" << int(Conduct::kSayAndClose) << H("01 03 44 00 12 ff")
        << QStringLiteral("服务器关闭了连接");
}

void TestNetworkTransport::oneLossAnOutageWhateverTheServerDoes() {
    QFETCH(QString, scheme);
    QFETCH(int, conduct);
    QFETCH(QByteArray, words);
    QFETCH(QString, described);
    QString url;
    std::unique_ptr<TestServer> server;
    if (conduct < 0) {
        TestServer closed(Conduct::kHold);  // a port nothing listens on once it is gone
        url = closed.Url("tcp");
    } else {
        server = std::make_unique<TestServer>(static_cast<Conduct>(conduct), words);
        url = server->Url(qPrintable(scheme));
    }
    NetworkPort port(url);
    // Retried as the poll ticks retry, each time the last connection has gone.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port.Open();
        try {
            port.comm.SetOutput(H("01 03 00 00 00 22 c5 d3"));
        } catch (const SerialError&) {
            // Already gone: the loss is counted below all the same.
        }
        QTRY_VERIFY_WITH_TIMEOUT(!port.comm.PortOpen(), 2000);
        QTest::qWait(20);
    }
    if (server) {
        QCOMPARE(server->Connections(), 5);
    }
    QCOMPARE(port.losses.size(), 1);
    const QString description = port.losses.first();
    qInfo("%s", qPrintable(description));
    QVERIFY2(description.contains(url) && description.contains(described), qPrintable(description));
    if (!described.contains(QStringLiteral("服务器说"))) {
        QVERIFY2(!description.contains(QStringLiteral("服务器说")), qPrintable(description));
    }
}

void TestNetworkTransport::aConnectionThatHeldEndsTheOutage() {
    TestServer server(Conduct::kCloseAtOnce);
    NetworkPort port(server.Url("tcp"));
    port.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!port.comm.PortOpen(), 2000);
    QTRY_COMPARE(port.losses.size(), 1);

    // Back for a moment, then gone again: still the same outage.
    server.SetConduct(Conduct::kHold);
    port.Open();
    QTRY_VERIFY_WITH_TIMEOUT(server.Connections() == 2 && server.Client(), 2000);
    QTest::qWait(1000);
    QVERIFY(port.comm.PortOpen());
    server.CloseClient();
    QTRY_VERIFY_WITH_TIMEOUT(!port.comm.PortOpen(), 2000);
    QTest::qWait(50);
    QCOMPARE(port.losses.size(), 1);

    // Back for longer than it takes to settle: losing it now is news.
    port.Open();
    QTRY_VERIFY_WITH_TIMEOUT(server.Connections() == 3, 2000);
    QTest::qWait(NetworkTransport::kSettledMs + 200);
    QVERIFY(port.comm.PortOpen());
    server.CloseClient();
    QTRY_COMPARE_WITH_TIMEOUT(port.losses.size(), 2, 2000);
    QVERIFY2(port.losses.last().contains(QStringLiteral("连接中断")),
             qPrintable(port.losses.last()));
}

void TestNetworkTransport::unfinishedSubnegotiationDoesNotHideTheOption() {
    // A COM-PORT subnegotiation begun and never ended, then the server's request for the
    // option: the request must still be heard and the option agreed.
    TestServer server(Conduct::kComPortServer, H("ff fa 2c 01 02 ff fd 2c ff fb 00 ff fb 03"));
    NetworkPort port(server.Url("rfc2217"));
    port.Open();
    // Agreed: the line settings go to the server, 1200 bit/s and mark parity, well before
    // the session would give up waiting for an answer.
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    QTRY_VERIFY_WITH_TIMEOUT(server.Received().contains(H("ff fa 2c 01 00 00 04 b0 ff f0")) &&
                                 server.Received().contains(H("ff fa 2c 03 04 ff f0")),
                             NetworkTransport::kConfirmTimeoutMs / 2);
    // The server confirmed both, so there is nothing to warn about, not even later.
    QTest::qWait(NetworkTransport::kConfirmTimeoutMs + 200);
    QCOMPARE(port.warnings, QStringList{});
    QCOMPARE(port.losses, QStringList{});
    QVERIFY(port.comm.PortOpen());
}

// Without the network module a network port does not open, and each attempt says which file
// could not be loaded, in the words the operator reads in the port's box.
void TestNetworkTransport::missingModuleFailsEachOpenNamingIt() {
    if (!test::InModuleFreeCopy()) {
        QByteArray output;
        QVERIFY2(test::PassesInModuleFreeCopy(QStringLiteral("missingModuleFailsEachOpenNamingIt"),
                                              &output),
                 output.constData());
        return;
    }
    NetworkTransport transport(NetworkTransport::Mode::kRfc2217);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            transport.Open(QStringLiteral("rfc2217://127.0.0.1:1"), LineSettings{}, 1024);
            QFAIL("opened without the module");
        } catch (const SerialError& error) {
            const QString& text = error.Description();
            QVERIFY2(text.startsWith(
                         QStringLiteral("无法打开串口 rfc2217://127.0.0.1:1：无法载入程序模块 ")),
                     qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("lumacor-network")), qPrintable(text));
            QVERIFY2(text.endsWith(QStringLiteral("请重新安装本程序。")), qPrintable(text));
        }
        QVERIFY(!transport.IsOpen());
    }
}

QTEST_MAIN(TestNetworkTransport)
#include "test_network_transport.moc"
