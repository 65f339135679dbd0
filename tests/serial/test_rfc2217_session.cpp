// The telnet side of a serial device server connection, without a socket: escaping, the
// options negotiated with a server, the line settings asked for and what the server confirms,
// the purge. The server's bytes are those ser2net sends. Also how device names choose a
// server, and what a malformed one gets.

#include <QTest>

#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/port_operations.h"
#include "serial/rfc2217_session.h"
#include "serial/serial_error.h"
#include "serial/telnet_codec.h"
#include "serial/transport_factory.h"

using namespace lumacor;

namespace {

// Turns readable hex into bytes: "ff fb 03" becomes the three bytes FF FB 03. Digits may be in
// either case.
QByteArray H(const char* hex) {
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

// The way back from H, always in capitals with single spaces, so expected texts compared with it
// must be written like that. A failed comparison then prints legible bytes.
QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// What ser2net's telnet(rfc2217) accepter sends first: WILL SGA, DO SGA, WILL ECHO,
// DONT ECHO, DO BINARY, WILL BINARY, DO COM-PORT-OPTION.
const char* const kServerGreeting =
    "ff fb 03 ff fd 03 ff fb 01 ff fe 01 ff fd 00 ff fb 00 ff fd 2c";

// Sets the bit rate alone. The other fields keep the LineSettings defaults, and the tests below
// count on those being 8 data bits, mark parity and one stop bit.
LineSettings Line(qint32 baud) {
    LineSettings settings;
    settings.baudRate = baud;
    return settings;
}

// A session that has agreed the option with the server.
Rfc2217Session Agreed() {
    // Start comes before Receive, as in a real connection: the session makes its own offers first
    // and then takes the greeting, whose closing DO COM-PORT settles the option. The bytes both
    // calls return are dropped, so tests using this see only what they cause themselves.
    Rfc2217Session session;
    session.Start();
    QByteArray data;
    session.Receive(H(kServerGreeting), data);
    return session;
}

}  // namespace

// Lets LineSettings serve as a test data column. The macro has to stand at global scope, outside
// the unnamed namespace above.
Q_DECLARE_METATYPE(LineSettings)

class TestRfc2217Session : public QObject {
    Q_OBJECT

  private slots:
    void dataSurvivesAnySplit_data();
    void dataSurvivesAnySplit();
    void negotiatesWithServerGreeting();
    void lineSettingsAsCommands_data();
    void lineSettingsAsCommands();
    void confirmations_data();
    void confirmations();
    void nothingGoesBeforeTheOptionIsSettled();
    void refusedOptionLetsDataThroughAndSaysSo();
    void purgeDropsWhatCameBeforeItsConfirmation();
    void oversizedSubnegotiationIsDropped();
    void unendedSubnegotiationHidesNothingAfterIt_data();
    void unendedSubnegotiationHidesNothingAfterIt();
    void networkDeviceNames_data();
    void networkDeviceNames();
    void malformedNetworkNameIsRefusedAtOpening();
};

void TestRfc2217Session::dataSurvivesAnySplit_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("no IAC") << H("01 03 00 00 00 22 C5 D3");
    QTest::newRow("IAC inside") << H("01 FF 00 FF FF 22");
    // A lone FF at the end is the hard case: left undoubled, it would swallow the first byte of
    // whatever follows it.
    QTest::newRow("IAC last") << H("20 FF");
    QTest::newRow("only IAC") << H("FF FF FF");
}

// Escaping doubles each FF, so 01 FF 00 FF FF 22 grows from 6 bytes to 9. Decoding must undo this
// wherever the network happens to cut the stream.
void TestRfc2217Session::dataSurvivesAnySplit() {
    QFETCH(QByteArray, data);
    const QByteArray escaped = telnet::Escape(data);
    QCOMPARE(escaped.size(), data.size() + data.count(char(0xFF)));
    // With a negotiation and a subnegotiation in the stream, split at every point.
    const QByteArray stream = telnet::Negotiation(telnet::kWill, telnet::kBinary) + escaped +
                              telnet::Subnegotiation(telnet::kComPort, H("65 00 00 25 80")) +
                              escaped;
    // A view into the stream, not a copy, so the stream must stay alive and unchanged while the
    // loop runs.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(stream.constData()),
                                 std::size_t(stream.size()));
    // Both ends are included, so one of the two feeds may be empty. In between, the cut falls
    // inside doubled FFs and inside commands, which works only if the decoder keeps its state from
    // one Feed to the next.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        telnet::Decoder decoder;
        std::string decoded;
        int commands = 0;
        const auto count = [&](const telnet::Command&) { ++commands; };
        decoder.Feed(bytes.first(split), decoded, count);
        decoder.Feed(bytes.subspan(split), decoded, count);
        // The payload is expected twice because it stands both before and after the
        // subnegotiation.
        QCOMPARE(QByteArray::fromStdString(decoded), data + data);
        // One negotiation and one subnegotiation, each reported once even when the cut goes
        // through it.
        QCOMPARE(commands, 2);
    }
}

void TestRfc2217Session::negotiatesWithServerGreeting() {
    Rfc2217Session session;
    // WILL COM-PORT, WILL BINARY, WILL SGA, DO BINARY, DO SGA.
    QCOMPARE(Hex(session.Start()), QStringLiteral("FF FB 2C FF FB 00 FF FB 03 FF FD 00 FF FD 03"));
    // Sending the offers settles nothing yet; the state changes only with the server's answer.
    QCOMPARE(session.State(), Rfc2217Session::ComPort::kNegotiating);
    QByteArray data;
    // Only the echo it offers is declined; everything else was asked for already.
    QCOMPARE(Hex(session.Receive(H(kServerGreeting), data)), QStringLiteral("FF FE 01"));
    QVERIFY(data.isEmpty());
    QCOMPARE(session.State(), Rfc2217Session::ComPort::kAgreed);
    // Asked again, it answers only the refusal again: what is already agreed is not confirmed
    // anew, so two sides can never keep answering each other.
    QCOMPARE(Hex(session.Receive(H(kServerGreeting), data)), QStringLiteral("FF FE 01"));
    // WONT ECHO and DONT ECHO both match what already holds, so neither gets an answer.
    QCOMPARE(Hex(session.Receive(H("ff fc 01 ff fe 01"), data)), QString());
}

// The values travel as big-endian bytes and protocol codes: 1200 is 04 B0 and 9600 is 25 80, even
// parity is 3 and two stop bits are 2. The five commands are compared as one string, so their
// order counts too.
void TestRfc2217Session::lineSettingsAsCommands_data() {
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<QString>("commands");
    // Bit rate (4 bytes), data size, parity (4 = mark), stop size, no flow control.
    QTest::newRow("1200,m,8,1") << Line(1200)
                                << "FF FA 2C 01 00 00 04 B0 FF F0 FF FA 2C 02 08 FF F0 "
                                   "FF FA 2C 03 04 FF F0 FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0";
    LineSettings even = Line(9600);
    even.parity = QSerialPort::EvenParity;
    even.stopBits = QSerialPort::TwoStop;
    QTest::newRow("9600,e,8,2") << even
                                << "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 "
                                   "FF FA 2C 03 03 FF F0 FF FA 2C 04 02 FF F0 FF FA 2C 05 01 FF F0";
    // A byte 0xFF in the bit rate is doubled inside the subnegotiation.
    QTest::newRow("65535 escaped") << Line(65535)
                                   << "FF FA 2C 01 00 00 FF FF FF FF FF F0 FF FA 2C 02 08 FF F0 "
                                      "FF FA 2C 03 04 FF F0 FF FA 2C 04 01 FF F0 "
                                      "FF FA 2C 05 01 FF F0";
}

void TestRfc2217Session::lineSettingsAsCommands() {
    QFETCH(LineSettings, settings);
    QFETCH(QString, commands);
    Rfc2217Session session = Agreed();
    // With the option agreed, SetLine returns the commands at once instead of holding them back.
    QCOMPARE(Hex(session.SetLine(settings)), commands);
}

// The test asks for 9600 with mark parity, and each row is a server's answer to that. Answers
// carry the command code plus 100: bit rate 1 comes back as 65 hex (101), parity 3 as 67 hex
// (103). No row answers data size or stop size, yet the first row counts as fully confirmed, so
// only bit rate and parity decide.
void TestRfc2217Session::confirmations_data() {
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QStringList>("unconfirmed");
    const QByteArray baud = H("ff fa 2c 65 00 00 25 80 ff f0");
    const QByteArray mark = H("ff fa 2c 67 04 ff f0");
    QTest::newRow("both confirmed") << baud + mark << true << QStringList{};
    // An answer with another value still counts as an answer: the server reports parity 1, none,
    // so the wait is over but the setting is unconfirmed.
    QTest::newRow("parity kept at none")
        << baud + H("ff fa 2c 67 01 ff f0") << true << QStringList{"校验方式未被确认"};
    QTest::newRow("another bit rate")
        << H("ff fa 2c 65 00 00 04 b0 ff f0") + mark << true << QStringList{"波特率 9600 未被确认"};
    QTest::newRow("no parity answer") << baud << false << QStringList{"校验方式未被确认"};
    // The order matters, since lists are compared item by item: parity is named before the bit
    // rate.
    QTest::newRow("nothing answered")
        << QByteArray() << false << QStringList{"校验方式未被确认", "波特率 9600 未被确认"};
}

void TestRfc2217Session::confirmations() {
    QFETCH(QByteArray, replies);
    QFETCH(bool, answered);
    QFETCH(QStringList, unconfirmed);
    Rfc2217Session session = Agreed();
    session.SetLine(Line(9600));
    QByteArray data;
    session.Receive(replies, data);
    // Confirmations are commands, and none of their bytes may turn up among the unit's data.
    QVERIFY(data.isEmpty());
    QCOMPARE(session.LineAnswered(), answered);
    QCOMPARE(session.Unconfirmed(Line(9600)), unconfirmed);
}

// Until the server has answered for the option, SetLine and Data return nothing and the session
// holds what they were given. The Receive call that settles the option returns all of it, so the
// caller must send what Receive gives back.
void TestRfc2217Session::nothingGoesBeforeTheOptionIsSettled() {
    Rfc2217Session session;
    session.Start();
    QVERIFY(session.SetLine(Line(2400)).isEmpty());
    QVERIFY(session.Data(H("01 FF 02")).isEmpty());
    QByteArray data;
    const QByteArray sent = session.Receive(H(kServerGreeting), data);
    // The answer to the echo, then the settings, then the data: in that order.
    const qsizetype settings = sent.indexOf(H("ff fa 2c 01 00 00 09 60 ff f0"));
    const qsizetype payload = sent.indexOf(H("01 ff ff 02"));
    // The settings must lie beyond index 0 because the answer to the echo comes first. A missing
    // sequence gives -1 and fails here too.
    QVERIFY2(settings > 0 && payload > settings, qPrintable(Hex(sent)));
    QVERIFY(sent.endsWith(H("01 ff ff 02")));
}

void TestRfc2217Session::refusedOptionLetsDataThroughAndSaysSo() {
    Rfc2217Session session;
    session.Start();
    session.SetLine(Line(1200));
    session.Data(H("01 02"));
    QByteArray data;
    // DONT COM-PORT is a refusal. The data held back is released, while the settings held with it
    // are dropped, as the server would not understand them.
    QCOMPARE(Hex(session.Receive(H("ff fe 2c"), data)), QStringLiteral("01 02"));
    QCOMPARE(session.State(), Rfc2217Session::ComPort::kRefused);
    // A refusal counts as an answer, so a caller waiting for the line settings need not wait any
    // longer.
    QVERIFY(session.LineAnswered());
    // One message about the option stands in for the separate ones on bit rate and parity.
    QCOMPARE(session.Unconfirmed(Line(1200)), QStringList{"服务器不接受 RFC 2217 线路设置"});
    QVERIFY(session.SetLine(Line(9600)).isEmpty());
    QVERIFY(!session.Purging());

    // A server that never answers at all: given up, the data goes as it is.
    Rfc2217Session silent;
    silent.Start();
    silent.Data(H("05"));
    // Giving up has the same outcome as a refusal: the held bytes come back for sending and the
    // state becomes kRefused.
    QCOMPARE(Hex(silent.GiveUpNegotiation()), QStringLiteral("05"));
    QCOMPARE(silent.State(), Rfc2217Session::ComPort::kRefused);
}

void TestRfc2217Session::purgeDropsWhatCameBeforeItsConfirmation() {
    Rfc2217Session session = Agreed();
    // Command 0C with value 3 asks the server to purge. Its confirmation is 0C plus 100, which is
    // 70 hex.
    QCOMPARE(Hex(session.Purge()), QStringLiteral("FF FA 2C 0C 03 FF F0"));
    QVERIFY(session.Purging());
    QByteArray data;
    // While the purge is unconfirmed, incoming bytes may belong to an earlier exchange, so they
    // are thrown away.
    session.Receive(H("11 22"), data);
    QVERIFY(data.isEmpty());
    // Old bytes, the confirmation, then a reply to a new request in one piece.
    session.Receive(H("33 ff fa 2c 70 03 ff f0 01 ff ff 03"), data);
    // The border is the confirmation itself, not the Receive call: 33 stood before it and is gone,
    // while 01 FF FF 03 stood behind it and is kept, with its doubled FF undone.
    QCOMPARE(Hex(data), QStringLiteral("01 FF 03"));
    QVERIFY(!session.Purging());
}

void TestRfc2217Session::oversizedSubnegotiationIsDropped() {
    Rfc2217Session session = Agreed();
    session.SetLine(Line(9600));
    QByteArray data;
    // Code 65 hex answers a bit rate, whose value is 4 bytes long; here 500 follow. None of them
    // may reach the data, and the 42 behind the end mark must still arrive.
    const QByteArray huge = H("ff fa 2c 65") + QByteArray(500, '\x01') + H("ff f0");
    session.Receive(huge + H("42"), data);
    QCOMPARE(Hex(data), QStringLiteral("42"));
    QVERIFY(!session.LineAnswered());
}

// Commands are written as the test below notes them, in decimal: "253 44" is DO COM-PORT, "251 0"
// WILL BINARY and "254 1" DONT ECHO. "SB 44:" is a finished COM-PORT subnegotiation with its
// payload in hex. In the rows where another command breaks in, the unended 01 02 is not reported
// at all.
void TestRfc2217Session::unendedSubnegotiationHidesNothingAfterIt_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QByteArray>("data");
    const QByteArray unended = H("ff fa 2c 01 02");
    QTest::newRow("then DO COM-PORT")
        << unended + H("ff fd 2c 41") << QStringList{"253 44"} << H("41");
    QTest::newRow("then WILL BINARY, DONT ECHO")
        << unended + H("ff fb 00 ff fe 01") << QStringList{"251 0", "254 1"} << QByteArray();
    QTest::newRow("then a subnegotiation that ends")
        << unended + H("ff fa 2c 65 00 00 04 b0 ff f0 42") << QStringList{"SB 44: 65 00 00 04 B0"}
        << H("42");
    // NOP ends the broken subnegotiation too, but is not passed on as a command.
    QTest::newRow("then NOP, then data")
        << unended + H("ff f1 42 43") << QStringList{} << H("42 43");
    QTest::newRow("then doubled IAC: still payload, then SE")
        << unended + H("ff ff ff f0 42") << QStringList{"SB 44: 01 02 FF"} << H("42");
    // Never ended and never broken by a command: past its bound the stream is data again.
    const QByteArray endless = QByteArray(telnet::Decoder::kLongestSubnegotiation, '\x01');
    // Exactly kLongestSubnegotiation payload bytes follow the option byte and are swallowed. The
    // next one, 41, is data already.
    QTest::newRow("runs past its bound")
        << H("ff fa 2c") + endless + H("41 42") << QStringList{} << H("41 42");
    // The bound counts bytes after undoubling: twice as many FFs make just kLongestSubnegotiation
    // payload bytes. The pair after them is then read as data, giving a single FF.
    QTest::newRow("runs past its bound on doubled IACs")
        << H("ff fa 2c") + QByteArray(2 * telnet::Decoder::kLongestSubnegotiation, '\xff') +
               H("ff ff 42")
        << QStringList{} << H("ff 42");
}

void TestRfc2217Session::unendedSubnegotiationHidesNothingAfterIt() {
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, commands);
    QFETCH(QByteArray, data);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(stream.constData()),
                                 std::size_t(stream.size()));
    // Whole, and split at points around the commands.
    for (const std::size_t split : {std::size_t{0}, std::size_t{4}, std::size_t{6}, std::size_t{7},
                                    bytes.size() - 2, bytes.size()}) {
        // A new decoder for each split, so nothing carries over. In the rows that start with the
        // unended subnegotiation, its 5 bytes put split 4 inside the payload, 6 just after the
        // next IAC and 7 after the byte that follows it.
        telnet::Decoder decoder;
        std::string decoded;
        QStringList seen;
        const auto note = [&](const telnet::Command& command) {
            if (command.kind == telnet::Command::Kind::kNegotiation) {
                seen << QStringLiteral("%1 %2").arg(command.verb).arg(command.option);
            } else {
                seen << QStringLiteral("SB %1: %2")
                            .arg(command.option)
                            .arg(Hex(QByteArray::fromStdString(command.payload)));
            }
        };
        decoder.Feed(bytes.first(split), decoded, note);
        decoder.Feed(bytes.subspan(split), decoded, note);
        // Commands are noted in the order Feed reports them, so a wrong order fails as well as a
        // missing or an extra one.
        QCOMPARE(seen, commands);
        QCOMPARE(Hex(QByteArray::fromStdString(decoded)), Hex(data));
    }
}

// The scheme alone decides the kind, so a malformed network name keeps its network kind and is not
// mistaken for a local device. An empty host in a row means that no address may come out of it.
void TestRfc2217Session::networkDeviceNames_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    const int local = int(TransportKind::kLocal);
    const int raw = int(TransportKind::kRawTcp);
    const int rfc = int(TransportKind::kRfc2217);
    QTest::newRow("raw") << "tcp://127.0.0.1:4001" << raw << "127.0.0.1" << 4001;
    QTest::newRow("rfc2217 by name")
        << "rfc2217://ser2net.local:2000" << rfc << "ser2net.local" << 2000;
    // The brackets only keep the address apart from the port and are not part of the host.
    QTest::newRow("IPv6") << "rfc2217://[::1]:7000" << rfc << "::1" << 7000;
    QTest::newRow("scheme in capitals") << "TCP://10.0.0.5:23" << raw << "10.0.0.5" << 23;
    QTest::newRow("trailing slash") << "tcp://10.0.0.5:23/" << raw << "10.0.0.5" << 23;
    QTest::newRow("no port") << "tcp://10.0.0.5" << raw << "" << 0;
    QTest::newRow("port 0") << "tcp://10.0.0.5:0" << raw << "" << 0;
    // A TCP port has 16 bits, so 65535 is the highest.
    QTest::newRow("port too big") << "tcp://10.0.0.5:70000" << raw << "" << 0;
    QTest::newRow("no host") << "rfc2217://:2000" << rfc << "" << 0;
    // A lone trailing slash is let through above, but a real path is refused.
    QTest::newRow("a path") << "tcp://10.0.0.5:23/dev/ttyS0" << raw << "" << 0;
    QTest::newRow("user") << "tcp://root@10.0.0.5:23" << raw << "" << 0;
    QTest::newRow("local device") << "/dev/ttyUSB0" << local << "" << 0;
    QTest::newRow("Windows port") << "COM3" << local << "" << 0;
}

void TestRfc2217Session::networkDeviceNames() {
    QFETCH(QString, device);
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(int, port);
    QCOMPARE(int(TransportKindOf(device)), kind);
    const std::optional<NetworkAddress> address = ParseNetworkDevice(device);
    // Checked before the address is used. For rows without a host the port column is not looked
    // at.
    QCOMPARE(address.has_value(), !host.isEmpty());
    if (address) {
        QCOMPARE(address->host, host);
        QCOMPARE(int(address->port), port);
    }
}

void TestRfc2217Session::malformedNetworkNameIsRefusedAtOpening() {
    const QString device = QStringLiteral("rfc2217://10.0.0.5");
    ComPorts ports;
    ports.SetDevice(1, device);
    CMSComm comm(&ports);
    try {
        // The settings text is a valid one from the table, so the failure can only come from the
        // device name.
        OpenSerialPort(comm, LineSettingsText(0), [](const QString&) {});
        QFAIL("opened a port without a port number");
    } catch (const SerialError& error) {
        // The message has to repeat the name as given and show the form it should have had.
        QVERIFY2(error.Description().contains(device) &&
                     error.Description().contains(QStringLiteral("rfc2217://主机:端口")),
                 qPrintable(error.Description()));
    }
    // A refused opening must leave the port closed.
    QVERIFY(!comm.PortOpen());
}

// A core application is enough here, as no window is shown.
QTEST_GUILESS_MAIN(TestRfc2217Session)
#include "test_rfc2217_session.moc"
