/*
 * Checks the server's rules without a socket: how a request PDU is answered from a PanelView, how
 * frames are cut from a byte stream and built, how PanelSnapshot turns replies into a view, and
 * how the address and allow-list texts are parsed. Much of it is table-driven, with a _data slot
 * that fills rows and a test slot that fetches them. In the tables for requests, frames and server
 * addresses the row's name is itself the input, read back with currentDataTag(), so renaming such
 * a row changes what it tests.
 */
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "protocol/crc.h"
#include "protocol/requests.h"
#include "sharing/mbap_frame.h"
#include "sharing/panel_snapshot.h"
#include "sharing/register_map.h"
#include "sharing/server_options.h"
#include "support/hex.h"

using namespace lumacor;
using namespace lumacor::sharing;
using lumacor::test::Hex;
using lumacor::test::ToHex;

namespace {

// A panel with replies in: register i holds 0x1100 + i, but register 6 (a battery current)
// holds the sign bit alone; a few state bits set; the status reply long overdue.
PanelView ReadPanel() {
    PanelView view;
    view.registers.emplace();
    for (std::size_t i = 0; i < view.registers->size(); ++i) {
        (*view.registers)[i] = static_cast<std::uint16_t>(0x1100 + i);
    }
    (*view.registers)[6] = 0x8000;
    // emplace() leaves the bytes at zero, so only the three set here show up. As discrete inputs,
    // numbered 8i + j, their set bits are 4, 51 to 53 and 112 to 115.
    view.stateBytes.emplace();
    (*view.stateBytes)[0] = 0x10;   // 控母过压
    (*view.stateBytes)[6] = 0x38;   // K37, K38, 1#RD
    (*view.stateBytes)[14] = 0x0F;  // lines working, groups equalising
    view.measurementAge = 3;
    // Served as FFFF beside the 3 of the measurement, so swapping the two ages would be noticed.
    view.statusAge = PanelView::kAgeUnknown;
    view.communicationLost = true;
    return view;
}

}  // namespace

// Views, frames and snapshots are built inside the tests, so a single test or row can be run
// alone.
class TestRegisterMap : public QObject {
    Q_OBJECT

  private slots:
    void answers_data();
    void answers();
    void takesFrames_data();
    void takesFrames();
    void responseFrameEchoesTheRequest();
    void snapshotKeepsTheLastIntactReplies();
    void theDocumentedMapIsTheServedOne();
    void readsTheServersAddress_data();
    void readsTheServersAddress();
    void allowListMatchesClients_data();
    void allowListMatchesClients();
};

void TestRegisterMap::answers_data() {
    QTest::addColumn<bool>("read");  // a panel that has answered, or one that has not yet
    QTest::addColumn<QString>("response");
    // The response goes through Hex and ToHex to get the same spacing as the output it is compared
    // with, however it is grouped in the table.
    const auto row = [](const char* request, bool read, const char* response) {
        QTest::newRow(request) << read << ToHex(Hex(response));
    };
    // The measurement block: registers as sent, in reply order.
    row("03 0000 0011", true,
        "03 22 1100 1101 1102 1103 1104 1105 8000 1107 1108 1109 110A 110B 110C 110D 110E "
        "110F 1110");
    row("04 0006 0001", true, "04 02 8000");  // input registers read the same map
    row("03 0010 0001", true, "03 02 1110");
    // Registers 16 and 17 are asked for and only 16 exists: a range that is partly valid is
    // refused whole, not answered in part.
    row("03 0010 0002", true, "83 02");  // runs past the block
    row("03 0011 0001", true, "83 02");
    // The state bytes, one a register.
    row("03 0064 0010", true,
        "03 20 0010 0000 0000 0000 0000 0000 0038 0000 0000 0000 0000 0000 0000 0000 000F 0000");
    // 0x72 is 114, which is state byte 14 counted from register 100.
    row("04 0072 0001", true, "04 02 000F");
    // The two edges of the block at 100 to 115: this range starts one register too early, at 99,
    // and the next one just past the end, at 116.
    row("03 0063 0002", true, "83 02");
    row("03 0074 0001", true, "83 02");
    // Ages and 通讯中断.
    row("03 012C 0003", true, "03 06 0003 FFFF 0001");
    row("04 012E 0001", true, "04 02 0001");
    row("03 012B 0002", true, "83 02");
    row("03 012E 0002", true, "83 02");
    row("03 0000 0000", true, "83 03");
    // 0x7E is 126, one more than the 125 registers Modbus allows in a read. The range would also
    // run past the block, so exception 03 here shows that the quantity is judged before the
    // address.
    row("03 0000 007E", true, "83 03");
    row("03 0000 0011 00", true, "83 03");  // a byte too many
    // Discrete inputs: state byte i, bit j at 8i + j.
    row("02 0000 0080", true, "02 10 10 00 00 00 00 00 38 00 00 00 00 00 00 00 0F 00");
    // Inputs 51 to 53 are bits 3 to 5 of state byte 6, and 0x38 >> 3 = 7: the first input asked
    // for lands in bit 0 of the answer.
    row("02 0033 0003", true, "02 01 07");
    // Ten inputs from 52 cross from byte 6 into byte 7 and need two answer bytes. Bits 4 and 5 of
    // 0x38 give 03, and the rest, padding included, is zero.
    row("02 0034 000A", true, "02 02 03 00");
    row("02 0004 0001", true, "02 01 01");
    // 0x7F is 127, the last input there is, so a second one does not exist.
    row("02 007F 0002", true, "82 02");
    row("02 0080 0001", true, "82 02");
    // 0x7D1 is 2001, one above the 2000 inputs Modbus allows in a read.
    row("02 0000 07D1", true, "82 03");
    // Nothing a client sends is ever written.
    row("05 0000 FF00", true, "85 01");
    // An exception answers with the function code plus 0x80, so 06 comes back as 86, followed by
    // 01 for a function that is not served.
    row("06 0000 0001", true, "86 01");
    row("0F 0000 0001 01 01", true, "8F 01");
    row("10 0000 0001 02 0001", true, "90 01");
    row("01 0000 0001", true, "81 01");
    row("17 0000 0001 0000 0001 02 0001", true, "97 01");
    row("2B 0E 01 00", true, "AB 01");
    // Before the first reply of a kind its block has nothing to give; the rest is as ever.
    row("03 0000 0001", false, "83 04");
    row("04 0064 0001", false, "84 04");
    row("02 0000 0001", false, "82 04");
    // An address outside the map gets 02 even while there is no data, so the range is checked
    // before the block's content.
    row("03 0011 0001", false, "83 02");
    // Ages and the lost flag have no "not ready" state: an unknown age reads FFFF, and this block
    // is answered from the start.
    row("03 012C 0003", false, "03 06 FFFF FFFF 0000");
}

void TestRegisterMap::answers() {
    QFETCH(bool, read);
    QFETCH(QString, response);
    const std::vector<std::uint8_t> request = Hex(QTest::currentDataTag());
    // A default PanelView holds neither registers nor state bytes, which stands for a panel that
    // has not replied yet.
    QCOMPARE(ToHex(AnswerRequest(request, read ? ReadPanel() : PanelView{})), response);
}

void TestRegisterMap::takesFrames_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("consumed");
    QTest::addColumn<QString>("pdu");
    using S = MbapTake::Status;
    const auto row = [](const char* bytes, S status, int consumed, const char* pdu) {
        QTest::newRow(bytes) << static_cast<int>(status) << consumed << ToHex(Hex(pdu));
    };
    // The length 6 counts the unit id and five PDU bytes; with the six bytes up to and including
    // the length field, 12 are consumed.
    row("0001 0000 0006 11 03 0000 0011", S::kFrame, 12, "03 0000 0011");
    // The start of a second frame follows, and it must stay in the buffer for the next call.
    row("0001 0000 0006 11 03 0000 0011 0002 0000 0006", S::kFrame, 12, "03 0000 0011");
    // Three of the six announced bytes are in. Nothing is consumed, so the caller keeps them and
    // tries again when more arrive.
    row("0001 0000 0006 11 03 00", S::kIncomplete, 0, "");
    // The half of the protocol id that has come is 0, so the frame may still turn out well.
    row("0001 00", S::kIncomplete, 0, "");
    row("0001 0000 00FE 01", S::kIncomplete, 0, "");  // the longest a frame can be
    row("0001 01", S::kMalformed, 0, "");             // protocol id not 0, found at once
    row("0001 0000 0001 11", S::kMalformed, 0, "");   // a unit id and no function
    row("0001 0000 0000", S::kMalformed, 0, "");
    // One above the largest length, 0xFE; refused from the header alone instead of waiting for the
    // rest.
    row("0001 0000 00FF", S::kMalformed, 0, "");
    // The protocol id reads 0x5420 here.
    row("4745 5420 2F20 4854 5450", S::kMalformed, 0, "");  // "GET / HTTP"
}

void TestRegisterMap::takesFrames() {
    QFETCH(int, status);
    QFETCH(int, consumed);
    QFETCH(QString, pdu);
    const MbapTake take = TakeMbapRequest(Hex(QTest::currentDataTag()));
    QCOMPARE(static_cast<int>(take.status), status);
    QCOMPARE(static_cast<int>(take.consumed), consumed);
    QCOMPARE(ToHex(take.request.pdu), pdu);
    // The rows that yield a frame share transaction 1 and unit 0x11; for the others the request's
    // header fields mean nothing and are not compared.
    if (take.status == MbapTake::Status::kFrame) {
        QCOMPARE(take.request.transaction, 1);
        QCOMPARE(take.request.unit, 0x11);
    }
}

void TestRegisterMap::responseFrameEchoesTheRequest() {
    // Transaction and unit are values that could not come from a default. The length in the
    // response is recomputed: four PDU bytes and the unit id make 5, whatever the request's length
    // was.
    const MbapRequest request{0xBEEF, 0xF7, Hex("03 012C 0001")};
    QCOMPARE(ToHex(MbapResponse(request, Hex("03 02 0001"))),
             ToHex(Hex("BEEF 0000 0005 F7 03 02 0001")));
}

void TestRegisterMap::snapshotKeepsTheLastIntactReplies() {
    using Clock = PanelSnapshot::Clock;
    using namespace std::chrono_literals;
    PanelSnapshot snapshot;
    // Time is handed in with the replies and the views, so ages of hours are tested without
    // sleeping.
    const Clock::time_point start = Clock::now();
    QVERIFY(!snapshot.ViewAt(start).registers);
    QCOMPARE(snapshot.ViewAt(start).measurementAge, PanelView::kAgeUnknown);

    std::vector<std::uint8_t> measurement(kMeasurementReplyLength);
    // Data bytes hold their own offset in the frame, so a register read from the wrong place gives
    // a telling value. The loop stops before the two CRC bytes.
    for (std::size_t i = 3; i + 2 < measurement.size(); ++i) {
        measurement[i] = static_cast<std::uint8_t>(i);
    }
    SetFrameCrc(measurement);
    snapshot.OnIntactReply(measurement, start);
    // Offsets 3 and 18 are the first and last of the 16 state bytes. The address, function and CRC
    // are left at zero, so the length is what tells this reply from the others.
    std::vector<std::uint8_t> status(kStatusReplyLength);
    status[3] = 0xA5;
    status[18] = 0x5A;
    snapshot.OnIntactReply(status, start + 1500ms);
    // A cell-voltage reply is none of the server's business.
    snapshot.OnIntactReply(std::vector<std::uint8_t>(kCellVoltageReplyLength, 0xFF), start);
    snapshot.SetCommunicationLost(true);

    // The measurement is 2999 ms old and the status 1499 ms, which round down to 2 and 1.
    const PanelView view = snapshot.ViewAt(start + 2999ms);
    QVERIFY(view.registers);
    QCOMPARE((*view.registers)[0], 0x0304);   // frame offsets 3 and 4, high byte first
    QCOMPARE((*view.registers)[16], 0x2324);  // offsets 35 and 36
    QCOMPARE((*view.stateBytes)[0], 0xA5);
    QCOMPARE((*view.stateBytes)[15], 0x5A);
    QCOMPARE(view.measurementAge, 2);  // whole seconds
    QCOMPARE(view.statusAge, 1);
    QVERIFY(view.communicationLost);
    // An age of 65535 s would look the same as the unknown mark FFFF, so 65534 is the highest age
    // given; beyond it the value must not wrap round to a small one.
    QCOMPARE(snapshot.ViewAt(start + 65535s).measurementAge, PanelView::kAgeUnknown);
    QCOMPARE(snapshot.ViewAt(start + 65534s).measurementAge, 65534);
}

// docs/modbus-server.md lists registers 0-16 by their column names: a value added to the
// panel's description, or moved in it, must show there too.
void TestRegisterMap::theDocumentedMapIsTheServedOne() {
    QFile doc(QStringLiteral(LUMACOR_SOURCE_DIR "/docs/modbus-server.md"));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    // Matches table lines that start with a plain number and a name in backquotes, anywhere in the
    // document, so another table of that form would be counted too.
    static const QRegularExpression row(QStringLiteral("^\\| (\\d+) \\| `(\\w+)` \\|"),
                                        QRegularExpression::MultilineOption);
    std::vector<QString> documented;
    auto rows = row.globalMatch(text);
    while (rows.hasNext()) {
        const QRegularExpressionMatch match = rows.next();
        // The rows must be numbered 0, 1, 2 and so on in order; a gap, a repeat or a swap fails
        // here.
        QCOMPARE(match.captured(1).toUInt(), documented.size());
        documented.push_back(match.captured(2));
    }
    // Has to come before the loop, which uses the same index for both lists.
    QCOMPARE(documented.size(), kMeasuredValueCount);
    for (std::size_t i = 0; i < documented.size(); ++i) {
        QCOMPARE(documented[i], QLatin1String(MeasuredValues()[i].column));
    }
    // With 16 state bytes from register 100 on, the line looked for is "| 100–115 | state bytes
    // 0–15 |", dashes included.
    QVERIFY(text.contains(QStringLiteral("| %1–%2 | state bytes 0–%3 |")
                              .arg(kStateByteRegisters)
                              .arg(kStateByteRegisters + kStateByteCount - 1)
                              .arg(kStateByteCount - 1)));
}

void TestRegisterMap::readsTheServersAddress_data() {
    QTest::addColumn<QString>("host");  // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("shown");
    // The text shown equals the text parsed, so an accepted address survives the way there and
    // back.
    QTest::newRow("10.1.2.5:1502") << "10.1.2.5" << 1502 << "10.1.2.5:1502";
    QTest::newRow("[::1]:502") << "::1" << 502 << "[::1]:502";
    QTest::newRow("[fd00::5]:65535") << "fd00::5" << 65535 << "[fd00::5]:65535";
    QTest::newRow("scada-gw:1502") << "scada-gw" << 1502 << "scada-gw:1502";
    QTest::newRow("::1:502") << "" << 0 << "";  // an IPv6 address needs its brackets
    QTest::newRow("[::1]502") << "" << 0 << "";
    // Brackets are for an IPv6 address only, not for a name.
    QTest::newRow("[scada]:502") << "" << 0 << "";
    QTest::newRow("10.1.2.5") << "" << 0 << "";
    QTest::newRow(":1502") << "" << 0 << "";
    // Port 0 and, next, 65536 lie just outside the accepted range of 1 to 65535.
    QTest::newRow("10.1.2.5:0") << "" << 0 << "";
    QTest::newRow("10.1.2.5:65536") << "" << 0 << "";
    QTest::newRow("10.1.2.5:15o2") << "" << 0 << "";
}

void TestRegisterMap::readsTheServersAddress() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, shown);
    QString error;
    const std::optional<ServerEndpoint> endpoint =
        ServerEndpoint::Parse(QString::fromLatin1(QTest::currentDataTag()), &error);
    QCOMPARE(endpoint.has_value(), !host.isEmpty());
    // An error text is set exactly when the address is refused.
    QCOMPARE(error.isEmpty(), !host.isEmpty());
    if (endpoint) {
        QCOMPARE(endpoint->host, host);
        QCOMPARE(endpoint->port, port);
        QCOMPARE(endpoint->Display(), shown);
    }
}

void TestRegisterMap::allowListMatchesClients_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("peer");  // empty: the list itself is refused
    QTest::addColumn<bool>("allowed");
    QTest::newRow("subnet, inside") << "10.0.0.0/8"
                                    << "10.1.2.3" << true;
    QTest::newRow("subnet, outside") << "10.0.0.0/8"
                                     << "11.0.0.1" << false;
    // A prefix that ends inside a byte.
    QTest::newRow("/12, last inside") << "10.0.0.0/12"
                                      << "10.15.255.255" << true;
    // A /12 fixes the first byte and the upper four bits of the second: 15 is 0x0F and still has
    // them at 0, while 16 is 0x10 and does not.
    QTest::newRow("/12, first outside") << "10.0.0.0/12"
                                        << "10.16.0.0" << false;
    QTest::newRow("/0: every IPv4 client") << "0.0.0.0/0"
                                           << "192.0.2.1" << true;
    QTest::newRow("one address") << "10.1.2.10"
                                 << "10.1.2.10" << true;
    QTest::newRow("one address, its neighbour") << "10.1.2.10"
                                                << "10.1.2.11" << false;
    // A client reaching an IPv6 socket over IPv4.
    QTest::newRow("IPv4 through IPv6") << "10.0.0.0/8"
                                       << "::ffff:10.1.2.3" << true;
    // One list may mix both families, and the space after the comma is accepted.
    QTest::newRow("IPv6 subnet") << "10.1.2.10, fd00::/8"
                                 << "fd12::1" << true;
    QTest::newRow("IPv6, outside") << "fd00::/8"
                                   << "fe80::1" << false;
    // An IPv4 entry must not match an address of the other family.
    QTest::newRow("IPv4 list, IPv6 peer") << "10.0.0.0/8"
                                          << "::1" << false;
    QTest::newRow("no such address") << "10.0.0.300"
                                     << "" << false;
    QTest::newRow("prefix too long") << "10.0.0.0/33"
                                     << "" << false;
    // The trailing comma leaves an empty entry, which spoils the whole list rather than being
    // skipped.
    QTest::newRow("empty entry") << "10.1.2.3,"
                                 << "" << false;
    QTest::newRow("no prefix after the slash") << "10.0.0.0/"
                                               << "" << false;
    // Entries are numeric addresses; unlike the server's own host, a name is refused.
    QTest::newRow("a name") << "scada-gw"
                            << "" << false;
}

void TestRegisterMap::allowListMatchesClients() {
    QFETCH(QString, list);
    QFETCH(QString, peer);
    QFETCH(bool, allowed);
    QString error;
    const std::optional<ClientAllowList> parsed = ClientAllowList::Parse(list, &error);
    // A bad list must come back as no value, not as an empty list, because an empty one admits
    // every client.
    QCOMPARE(parsed.has_value(), !peer.isEmpty());
    if (parsed) {
        QCOMPARE(parsed->Allows(peer), allowed);
        QVERIFY(ClientAllowList{}.Allows(peer));  // no list: every client
    } else {
        QVERIFY(error.contains(QStringLiteral("not an address")));
    }
}

QTEST_GUILESS_MAIN(TestRegisterMap)
#include "test_register_map.moc"
