/*
 * Runs the built program as a child process, connects it to a simulated unit over a
 * pseudo-terminal, and reads its Modbus TCP server with outside clients and raw sockets. The
 * set-up starts one program, one simulator and one idle connection, which the tests up to the
 * idle-client one share; the tests after that start processes of their own. The shared tests
 * depend on their order: the first needs a unit that has not answered yet and then lets it answer,
 * and those that inject faults clear them again before they end. Values read through the server
 * are checked against replies rebuilt by replaying the simulator's request log through the twin
 * model.
 */
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <memory>
#include <set>

#include "protocol/requests.h"
#include "sim/panel_model.h"
#include "sim/panel_simulator.h"

using namespace lumacor;
using namespace std::chrono_literals;

namespace {

// Seeds both the simulator and the twin model. With two different seeds the rebuilt replies would
// not match the values read, and the traced comparisons would fail.
constexpr std::uint64_t kSeed = 2027;
using Registers = std::vector<std::uint16_t>;

// Listening on port 0 makes the system pick an unused port. The probe socket closes on return,
// which lets the program bind that number, but nothing reserves it in between, so callers use it
// straight away. If listening fails the result is 0.
quint16 FreePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Keeps the inherited environment and changes just the Qt platform plugin, so the graphical
// program starts on a machine without a display.
QProcessEnvironment Headless() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// The program's standard error until `text` shows in it, or `timeout`.
bool WaitForError(QProcess& program, const QString& text, std::chrono::milliseconds timeout,
                  QString* seen) {
    // The caller's string collects the output and is searched as a whole, so a text split over two
    // reads is still found, and on failure the caller can print what did arrive.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeout.count()) {
        // Waits in slices of at most 100 ms, so that the text, the process state and the timeout
        // are looked at again even when nothing is written.
        program.waitForReadyRead(100);
        *seen += QString::fromLocal8Bit(program.readAllStandardError());
        if (seen->contains(text)) {
            return true;
        }
        // Comes after the read and the search, so the last words of a program that has just exited
        // are still examined before giving up.
        if (program.state() == QProcess::NotRunning) {
            return false;
        }
    }
    return false;
}

// mbpoll, once, from 0-based address `start`: the values it printed, in order; empty when the
// read failed. `type` is mbpoll's -t: 1 discrete inputs, 3 input registers, 4 holding registers.
Registers Mbpoll(quint16 port, const char* type, int start, int count) {
    QProcess mbpoll;
    // -0 makes addresses count from 0, -1 polls once and -o 2 sets a two-second timeout. Registers
    // are asked for in hex; for type 1 no format is added, so the bits come as plain 0 or 1.
    mbpoll.start(QStringLiteral("mbpoll"),
                 {"-m", "tcp", "-a", "1", "-0", "-1", "-o", "2", "-t",
                  QStringLiteral("%1%2").arg(type, type[0] == '1' ? "" : ":hex"), "-r",
                  QString::number(start), "-c", QString::number(count), "-p", QString::number(port),
                  "127.0.0.1"});
    if (!mbpoll.waitForFinished(10000) || mbpoll.exitCode() != 0) {
        return {};
    }
    Registers values;
    // Matches result lines such as "[0]: 0x00DC" and skips the banner that mbpoll prints around
    // them. The second group is the value.
    static const QRegularExpression line(QStringLiteral("^\\[(\\d+)\\]:\\s+(0x[0-9A-Fa-f]+|\\d+)"),
                                         QRegularExpression::MultilineOption);
    auto matches = line.globalMatch(QString::fromLocal8Bit(mbpoll.readAllStandardOutput()));
    while (matches.hasNext()) {
        const QString value = matches.next().captured(2);
        // Base 0 lets the prefix decide: "0x00DC" gives 220, and a bare "1" gives 1.
        values.push_back(static_cast<std::uint16_t>(value.toUInt(nullptr, 0)));
    }
    // A short or overlong result counts as a failed read, so callers can take a non-empty result
    // as exactly `count` values.
    return values.size() == static_cast<std::size_t>(count) ? values : Registers{};
}

// What pymodbus gets for each request ("03:0:17" → "exception 4", "ok 1 2 3"), by request.
QStringList Probe(quint16 port, int unit, const QStringList& requests) {
    QProcess probe;
    // The requests go to the script as separate arguments after the address, port and unit id, and
    // one non-empty output line is expected back for each.
    probe.start(QStringLiteral("/usr/bin/python3"),
                QStringList{QStringLiteral(LUMACOR_MODBUS_PROBE), QStringLiteral("127.0.0.1"),
                            QString::number(port), QString::number(unit)} +
                    requests);
    if (!probe.waitForFinished(30000)) {
        return {QStringLiteral("probe did not finish")};
    }
    QStringList answers;
    for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
        if (!line.isEmpty()) {
            // Drops the first word of the line and keeps the rest, so "03:0:17 exception 4"
            // becomes "exception 4".
            answers << line.section(QLatin1Char(' '), 1);
        }
    }
    // With a count that does not fit, the script's error output joins the answers, so the failing
    // comparison in the test shows what went wrong.
    if (answers.size() != requests.size()) {
        answers << QString::fromUtf8(probe.readAllStandardError());
    }
    return answers;
}

// Joins the data bytes in pairs, high byte first: 0x00 0xDC gives 220. The loop condition leaves
// the two CRC bytes at the end out. With data starting at byte 3, a reply of 17 registers has 39
// bytes: the last pair starts at 35, and at 37 the test 39 < 39 ends the loop.
Registers RegistersOf(const std::vector<std::uint8_t>& reply) {
    Registers registers;
    for (std::size_t at = kReplyDataOffset; at + 2 < reply.size(); at += 2) {
        registers.push_back(static_cast<std::uint16_t>(reply[at] << 8 | reply[at + 1]));
    }
    return registers;
}

}  // namespace

// The program's Modbus server against real clients: mbpoll and pymodbus on loopback, the
// simulated unit in this process on a pseudo-terminal, whose replies a twin model of the same
// seed reproduces, so that every value read can be traced to the reply it came from.
class TestModbusSharing : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this slot first and cleanupTestCase last, and runs the tests between them in
    // the order declared here. Moving one can break others that rely on the state of the shared
    // unit or on the age of the idle connection.
    void initTestCase();
    void cleanupTestCase();
    void exceptionsBeforeTheFirstReply();
    void valuesAreTheLastIntactReply();
    void exceptionsForWritesAndAddressesOutsideTheMap();
    void statusBytesAndBits();
    void sixteenClientsLeaveThePollRhythmAlone();
    void ageAndCommunicationLostWhenTheUnitFallsSilent();
    void aReplyWithABadCrcChangesNothing();
    void listensOnlyOnTheAddressGiven();
    void anIdleClientIsDroppedAfterAMinute();
    // Supplies the rows for commandLineErrors, which Qt Test then runs once per row.
    void commandLineErrors_data();
    void commandLineErrors();
    void servesTheDemoPanel();
    void saysWhyThePrivilegedPortFails();

  private:
    // The measurement replies the unit built since it started, oldest first, and whether each
    // went out intact (a silent unit builds its replies all the same).
    struct BuiltReply {
        Registers registers;
        bool answered;
    };
    // Brings the twin up to date with the request log before returning a copy of the whole list,
    // so calling it again later shows which replies were added.
    std::vector<BuiltReply> MeasurementReplies();
    // True when `values` are those of one intact reply among the latest `recent` the unit
    // sent (the one the monitor last took in may not be the newest one sent).
    bool IsARecentIntactReply(const Registers& values, std::size_t recent, QString* why);

    // Members are destroyed in reverse order: the program goes before the simulator, and the
    // simulator before this directory, which holds the link to its pseudo-terminal.
    QTemporaryDir dir_;
    std::unique_ptr<PanelSimulator> panel_;
    QProcess program_;
    quint16 port_ = 0;
    // Never written to by the tests, so the server sees a connection without a single request
    // until it closes it.
    QTcpSocket idle_;
    QElapsedTimer idleSince_;
    // The twin model and the replies it has built so far.
    PanelModel twin_{kSeed};
    std::vector<BuiltReply> built_;
    // Index of the first log record not yet looked at. It keeps a request from being replayed
    // twice, which would put an extra reply in the list and set the twin ahead of the unit.
    std::size_t logged_ = 0;
};

void TestModbusSharing::initTestCase() {
    SimulatorOptions options;
    options.seed = kSeed;
    // The program gets this same path as its --port argument, so the name of the pseudo-terminal
    // need not be known beforehand.
    options.linkPath = dir_.filePath(QStringLiteral("panel")).toStdString();
    options.fixedBaud = 9600;
    options.faults.silent = true;  // the first test asks before any reply
    panel_ = std::make_unique<PanelSimulator>(options);
    panel_->Start();
    port_ = FreePort();
    program_.setProcessEnvironment(Headless());
    program_.start(QStringLiteral(LUMACOR_BINARY),
                   {QStringLiteral("--port"), QString::fromStdString(options.linkPath),
                    QStringLiteral("--no-history"), QStringLiteral("--modbus-server"),
                    QStringLiteral("127.0.0.1:%1").arg(port_)});
    QString seen;
    QVERIFY2(WaitForError(program_, QStringLiteral("上监听"), 10s, &seen), qPrintable(seen));
    // A client that connects and says nothing, from the start; its end is the last test's.
    idle_.connectToHost(QHostAddress::LocalHost, port_);
    QVERIFY(idle_.waitForConnected(3000));
    // Started once the connection stands, so the time measured does not include connecting.
    idleSince_.start();
}

void TestModbusSharing::cleanupTestCase() {
    program_.terminate();
    // The program must answer the termination request by quitting normally, with exit code 0. The
    // unit stops after that, so the link does not vanish under a running program.
    QVERIFY(program_.waitForFinished(10000));
    QCOMPARE(program_.exitCode(), 0);
    panel_->Stop();
}

std::vector<TestModbusSharing::BuiltReply> TestModbusSharing::MeasurementReplies() {
    const std::vector<RequestRecord> log = panel_->RequestLog();
    // Picks up where the last call stopped and replays the measurement reads in log order.
    // Requests of other kinds are passed over, so the twin can stay in step only as long as those
    // do not affect the measured values.
    for (; logged_ < log.size(); ++logged_) {
        const RequestRecord& record = log[logged_];
        if (record.kind != PanelRequestKind::kMeasurementRead) {
            continue;
        }
        const std::optional<std::vector<std::uint8_t>> reply = twin_.Serve(record.frame);
        // Unanswered requests are replayed too, and just marked. Leaving them out would put the
        // twin behind the unit by one reply for each. The twin must return a reply for a logged
        // measurement read, since the result is dereferenced unchecked.
        built_.push_back({RegistersOf(*reply), record.outcome == RequestOutcome::kAnswered});
    }
    return built_;
}

bool TestModbusSharing::IsARecentIntactReply(const Registers& values, std::size_t recent,
                                             QString* why) {
    const std::vector<BuiltReply> replies = MeasurementReplies();
    std::size_t intact = 0;
    // Walks from the newest reply back and counts intact ones alone. With replies A intact, B
    // intact and C unanswered, and `recent` 1, C is skipped, B is compared and the search ends; A
    // no longer counts.
    for (auto reply = replies.rbegin(); reply != replies.rend() && intact < recent; ++reply) {
        if (reply->answered) {
            ++intact;
            if (reply->registers == values) {
                return true;
            }
        }
    }
    *why = QStringLiteral("read %1, not one of the last %2 intact replies of %3")
               .arg(QString::number(values.empty() ? -1 : values.front()))
               .arg(recent)
               .arg(replies.size());
    return false;
}

// Measurements, status bytes and status bits give exception 4 as long as there is no data,
// whichever function reads them. The three health registers from 300 on answer even then: both
// ages read 65535, and the communication-lost flag at 302 is still 0.
void TestModbusSharing::exceptionsBeforeTheFirstReply() {
    // Any unit id is served; nothing has come from the unit yet.
    QCOMPARE(Probe(port_, 17, {"03:0:17", "04:100:16", "02:0:128", "03:300:3"}),
             (QStringList{"exception 4", "exception 4", "exception 4", "ok 65535 65535 0"}));
    // Ends the silence set up in initTestCase. The tests that follow need a unit that answers.
    panel_->SetFaults({});
}

void TestModbusSharing::valuesAreTheLastIntactReply() {
    // Until the first intact reply the server gives an exception, which Mbpoll turns into an empty
    // result, so this waits for the first real values.
    QTRY_VERIFY_WITH_TIMEOUT(!Mbpoll(port_, "4", 0, 17).empty(), 5000);
    std::set<Registers> seen;
    // A measurement reply every other second, its values drifting: six of them.
    for (int round = 0; round < 6; ++round) {
        for (const char* type : {"4", "3"}) {  // holding and input registers alike
            const Registers values = Mbpoll(port_, type, 0, 17);
            QString why;
            // Allows two replies because the log is fetched after the read: a newer reply may have
            // gone out in the meantime, or may not have been taken in yet.
            QVERIFY2(IsARecentIntactReply(values, 2, &why), qPrintable(why));
            seen.insert(values);
        }
        QTest::qWait(1800);
    }
    // The six rounds of reads span five waits of 1.8 s, at least 9 s, which is time for about four
    // new replies. Asking for four different sets shows that the values really moved, without
    // depending on exact timing.
    QVERIFY2(seen.size() >= 4, qPrintable(QString::number(seen.size())));
}

void TestModbusSharing::exceptionsForWritesAndAddressesOutsideTheMap() {
    const QStringList requests{"05:0:1",   "06:0:230", "0F:0:2",   "10:0:2",   "06:300:0",
                               "03:17:1",  "03:99:2",  "03:116:1", "04:299:4", "03:303:1",
                               "02:128:1", "02:120:9", "03:0:126"};
    // Writes get exception 1 even at an address that can be read, such as 300. Reads that touch
    // anything outside 0-16, 100-115, 300-302 or inputs 0-127 get 2, also when they overlap the
    // map in part: 120 with 9 inputs ends at 128. The last request asks for 126 registers, over
    // the protocol's limit of 125, and gets 3 although it leaves the map as well, so the count is
    // judged before the address.
    const QStringList expected{"exception 1", "exception 1", "exception 1", "exception 1",
                               "exception 1", "exception 2", "exception 2", "exception 2",
                               "exception 2", "exception 2", "exception 2", "exception 2",
                               "exception 3"};
    const QStringList answers = Probe(port_, 1, requests);
    // Guards the indexing below, which assumes one answer per request.
    QCOMPARE(answers.size(), requests.size());
    for (qsizetype i = 0; i < requests.size(); ++i) {
        QVERIFY2(answers[i] == expected[i],
                 qPrintable(requests[i] + QStringLiteral(": ") + answers[i]));
    }
    // And no write ever reached the unit's line.
    for (const RequestRecord& record : panel_->RequestLog()) {
        QVERIFY(record.kind == PanelRequestKind::kMeasurementRead ||
                record.kind == PanelRequestKind::kStatusRead);
    }
}

void TestModbusSharing::statusBytesAndBits() {
    panel_->EditModel([](PanelModel& model) {
        model.SetStatusBit(3, 0x10, true);  // 控母过压
        model.SetStatusBit(9, 0x38, true);  // K37, K38, 1#RD熔断
        model.SetModuleListed(9, true);
        // Nothing that steers the values (charge modes, set points): the twin model must
        // keep building the same replies.
    });
    std::vector<std::uint8_t> reply = panel_->Model().StatusReply(1);
    // The sixteen status bytes start at byte 3 of the frame and are widened to one register each.
    // SetStatusBit counts bytes from the start of the frame, so its byte 3 lands at index 0 here
    // and its byte 9 at index 6.
    const Registers expected(reply.begin() + 3, reply.begin() + 19);
    QCOMPARE(expected[0], 0x10);
    QCOMPARE(expected[6], 0x38);
    // The edit reaches the server with the next status reply the program polls, so the first read
    // is retried; the holding registers can then be compared at once.
    QTRY_COMPARE_WITH_TIMEOUT(Mbpoll(port_, "3", 100, 16), expected, 6000);
    QCOMPARE(Mbpoll(port_, "4", 100, 16), expected);
    // mbpoll reads at most 125 at a time.
    Registers bits = Mbpoll(port_, "1", 0, 64);
    const Registers high = Mbpoll(port_, "1", 64, 64);
    bits.insert(bits.end(), high.begin(), high.end());
    QCOMPARE(bits.size(), std::size_t{128});
    for (std::size_t input = 0; input < bits.size(); ++input) {
        // Input n is bit n % 8, lowest first, of status byte n / 8. Input 51 is bit 3 of byte 6:
        // 0x38 >> 3 is 7, and its lowest bit is 1. Input 50 is bit 2 of the same byte and reads 0.
        QCOMPARE(bits[input], (expected[input / 8] >> (input % 8)) & 1);
    }
    QCOMPARE(Probe(port_, 1, {"02:4:1", "02:51:3", "02:50:1"}),
             (QStringList{"ok 1", "ok 1 1 1", "ok 0"}));
}

void TestModbusSharing::sixteenClientsLeaveThePollRhythmAlone() {
    // Marks where the load begins, so the rhythm is judged on requests the unit received from here
    // on.
    const auto loadStart = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int i = 0; i < 16; ++i) {
        auto reader = std::make_unique<QProcess>();
        // Without -1 mbpoll goes on polling, here every 100 ms, until it is terminated below.
        reader->start(QStringLiteral("mbpoll"),
                      {"-m", "tcp", "-a", "1", "-0", "-r", "0", "-c", "17", "-l", "100", "-o", "1",
                       "-p", QString::number(port_), "127.0.0.1"});
        readers.push_back(std::move(reader));
    }
    QTcpSocket garbage;
    garbage.connectToHost(QHostAddress::LocalHost, port_);
    QVERIFY(garbage.waitForConnected(3000));
    // Not a Modbus TCP frame: bytes 2 and 3, where the protocol identifier must be 0, hold "T ",
    // 0x5420. The server has to close this connection within two seconds while it serves the
    // sixteen others.
    garbage.write("GET / HTTP/1.1\r\nHost: scada\r\n\r\n");
    QVERIFY(garbage.waitForDisconnected(2000));
    QTest::qWait(6000);
    for (const auto& reader : readers) {
        // A reader that gave up by itself would show here, before the terminate call hides the
        // difference.
        QCOMPARE(reader->state(), QProcess::Running);
        reader->terminate();
    }
    for (const auto& reader : readers) {
        QVERIFY(reader->waitForFinished(5000));
        const QString output = QString::fromLocal8Bit(reader->readAllStandardOutput());
        // Polled every 100 ms for 6 s: most polls answered, none failed.
        QVERIFY2(output.count(QStringLiteral("[16]:")) >= 20, qPrintable(output.right(300)));
        QVERIFY2(!output.contains(QStringLiteral("failed")), qPrintable(output.right(300)));
    }
    std::vector<RequestRecord> log = panel_->RequestLog();
    std::erase_if(log, [&](const RequestRecord& r) { return r.received < loadStart; });
    QVERIFY(log.size() >= 5);
    for (std::size_t i = 1; i < log.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(log[i].received -
                                                                               log[i - 1].received);
        // Requests of both kinds together are due one second apart; each gap may be off by less
        // than 150 ms, however busy the server is.
        QVERIFY2(gap > 850ms && gap < 1150ms, qPrintable(QString::number(gap.count())));
    }
    // The idle client is still there: a minute has not passed.
    idle_.waitForReadyRead(10);
    QCOMPARE(idle_.state(), QAbstractSocket::ConnectedState);
}

void TestModbusSharing::ageAndCommunicationLostWhenTheUnitFallsSilent() {
    const Registers before = Mbpoll(port_, "4", 0, 17);
    QVERIFY(!before.empty());
    SimulatorFaults silent;
    silent.silent = true;
    panel_->SetFaults(silent);
    // Register 302 turns to 1 when communication counts as lost. The ages are read after that,
    // when both must have reached at least 3.
    QTRY_COMPARE_WITH_TIMEOUT(Mbpoll(port_, "4", 302, 1), Registers{1}, 8000);
    const Registers health = Mbpoll(port_, "4", 300, 3);
    QVERIFY2(health.size() == 3 && health[0] >= 3 && health[1] >= 3, "ages grow");
    // The last values stay readable, marked old by their age.
    const Registers after = Mbpoll(port_, "4", 0, 17);
    QString why;
    // One reply is enough here: the unit is silent, so the newest intact reply can no longer
    // change, and the unanswered ones built since are skipped.
    QVERIFY2(IsARecentIntactReply(after, 1, &why), qPrintable(why));
    // Longer than one second, so ages counted in whole seconds must both have gone up.
    QTest::qWait(1100);
    const Registers later = Mbpoll(port_, "4", 300, 2);
    QVERIFY(later.size() == 2 && later[0] > health[0] && later[1] > health[1]);

    panel_->SetFaults({});
    QTRY_COMPARE_WITH_TIMEOUT(Mbpoll(port_, "4", 302, 1), Registers{0}, 6000);
    const Registers back = Mbpoll(port_, "4", 300, 2);
    QVERIFY(back.size() == 2 && back[0] <= 2 && back[1] <= 2);
}

void TestModbusSharing::aReplyWithABadCrcChangesNothing() {
    // Starts from a working link, so that a lost flag seen later comes from the bad CRCs.
    QTRY_COMPARE_WITH_TIMEOUT(Mbpoll(port_, "4", 302, 1), Registers{0}, 6000);
    SimulatorFaults badCrc;
    badCrc.badCrcEvery = 1;  // every reply, with the unit's values drifting on
    panel_->SetFaults(badCrc);
    // Lets a good reply already on its way when the fault was set arrive before the held values
    // are read.
    QTest::qWait(1500);
    const Registers held = Mbpoll(port_, "4", 0, 17);
    const std::size_t builtThen = MeasurementReplies().size();
    QTest::qWait(3000);
    // Shows that the unit built at least one more reply during the wait. Without it, unchanged
    // values would prove nothing about rejected replies.
    QVERIFY(MeasurementReplies().size() >= builtThen + 1);
    QCOMPARE(Mbpoll(port_, "4", 0, 17), held);
    const Registers health = Mbpoll(port_, "4", 300, 3);
    QVERIFY(health.size() == 3 && health[0] >= 3);
    QCOMPARE(health[2], 1);  // bytes came, but no intact reply: 通讯中断
    panel_->SetFaults({});
    QTRY_COMPARE_WITH_TIMEOUT(Mbpoll(port_, "4", 302, 1), Registers{0}, 6000);
}

void TestModbusSharing::listensOnlyOnTheAddressGiven() {
    for (const char* other : {"127.0.0.2", "::1"}) {
        QTcpSocket client;
        client.connectToHost(QHostAddress(QString::fromLatin1(other)), port_);
        QVERIFY2(!client.waitForConnected(2000), other);
    }
    // The kernel's own list: one listening socket on the port, on 127.0.0.1 alone.
    QFile table(QStringLiteral("/proc/net/tcp"));
    QVERIFY(table.open(QIODevice::ReadOnly));
    // The kernel writes the local port as four hex digits, then the empty remote address and state
    // 0A, listening. Port 1502 gives ":05DE 00000000:0000 0A". Both sides are put in upper case,
    // because arg() writes lower-case digits.
    const QString listening = QStringLiteral(":%1 00000000:0000 0A").arg(port_, 4, 16, QChar('0'));
    int sockets = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        if (QString::fromLatin1(line).toUpper().contains(listening.toUpper())) {
            ++sockets;
            QVERIFY2(line.contains("0100007F:"), line.constData());
        }
    }
    QCOMPARE(sockets, 1);
    QFile table6(QStringLiteral("/proc/net/tcp6"));
    // Where the IPv6 table cannot be opened this check is skipped.
    if (table6.open(QIODevice::ReadOnly)) {
        QVERIFY(!QString::fromLatin1(table6.readAll())
                     .toUpper()
                     .contains(QStringLiteral(":%1 ").arg(port_, 4, 16, QChar('0')).toUpper()));
    }
}

void TestModbusSharing::anIdleClientIsDroppedAfterAMinute() {
    // The clock has run since initTestCase, so the earlier tests use up part of the 58 seconds.
    // Together they must stay under the minute, or the connection is gone before the check below.
    while (idleSince_.elapsed() < 58000) {
        idle_.waitForReadyRead(200);
    }
    QCOMPARE(idle_.state(), QAbstractSocket::ConnectedState);
    // The state is tested first because waitForDisconnected returns false on a socket that is
    // already closed.
    QVERIFY(idle_.state() == QAbstractSocket::UnconnectedState || idle_.waitForDisconnected(5000));
    // With the wait above, this places the drop between 59.5 s and roughly 63 s after connecting.
    QVERIFY2(idleSince_.elapsed() > 59500, qPrintable(QString::number(idleSince_.elapsed())));
}

// The error column holds the beginning of the expected message, so a row may stop before the part
// it does not care about, as "port 70000" does.
void TestModbusSharing::commandLineErrors_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("no port") << QStringList{"--modbus-server", "127.0.0.1"}
                             << "--modbus-server: give HOST:PORT";
    // Without brackets the last colon could belong to the address or set off the port, so the form
    // is refused instead of guessed at.
    QTest::newRow("bare IPv6") << QStringList{"--modbus-server", "::1:1502"}
                               << "--modbus-server: give HOST:PORT, an IPv6 address in brackets";
    QTest::newRow("port 0") << QStringList{"--modbus-server", "127.0.0.1:0"}
                            << "--modbus-server: the port must be a number from 1 to 65535: 0";
    QTest::newRow("port 70000") << QStringList{"--modbus-server", "[::1]:70000"}
                                << "--modbus-server: the port must be";
    QTest::newRow("allow alone") << QStringList{"--modbus-allow", "10.0.0.0/8"}
                                 << "--modbus-allow goes with --modbus-server";
    // The first entry of the list is valid; the message must name the second alone, whose last
    // number exceeds 255.
    QTest::newRow("bad allow") << QStringList{"--modbus-server", "127.0.0.1:1502", "--modbus-allow",
                                              "10.0.0.0/8,10.0.0.300"}
                               << "--modbus-allow: not an address or ADDR/PREFIX: \"10.0.0.300\"";
}

void TestModbusSharing::commandLineErrors() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QProcess program;
    program.setProcessEnvironment(Headless());
    program.start(QStringLiteral(LUMACOR_BINARY), arguments << QStringLiteral("--no-history"));
    QVERIFY(program.waitForFinished(10000));
    // Bad arguments must end the program by itself with code 2, and the message must be the first
    // thing on its standard error.
    QCOMPARE(program.exitCode(), 2);
    const QString text = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(text.startsWith(error), qPrintable(text));
}

void TestModbusSharing::servesTheDemoPanel() {
    // The shared program still holds its own port, so the demo needs another.
    const quint16 port = FreePort();
    QProcess demo;
    demo.setProcessEnvironment(Headless());
    demo.start(QStringLiteral(LUMACOR_BINARY),
               {QStringLiteral("--demo"), QStringLiteral("--no-history"),
                QStringLiteral("--modbus-server"), QStringLiteral("127.0.0.1:%1").arg(port)});
    QString seen;
    QVERIFY2(WaitForError(demo, QStringLiteral("上监听"), 10s, &seen), qPrintable(seen));
    QTRY_VERIFY_WITH_TIMEOUT(Mbpoll(port, "4", 0, 17).size() == 17, 6000);
    const Registers health = Mbpoll(port, "4", 300, 3);
    QVERIFY(health.size() == 3 && health[0] <= 2 && health[2] == 0);
    // The demo's AC line 1 sits near 220 V.
    const Registers values = Mbpoll(port, "4", 0, 1);
    QVERIFY(values.size() == 1 && values[0] > 200 && values[0] < 240);
    demo.terminate();
    QVERIFY(demo.waitForFinished(10000));
}

void TestModbusSharing::saysWhyThePrivilegedPortFails() {
    // As root the port would open; the program runs as an ordinary account then.
    QStringList command{QStringLiteral(LUMACOR_BINARY), QStringLiteral("--demo"),
                        QStringLiteral("--no-history"), QStringLiteral("--modbus-server"),
                        QStringLiteral("127.0.0.1:502")};
    if (::geteuid() == 0) {
        // setpriv gives up the root user, group and supplementary groups and then runs the rest of
        // the list, which is the program with its arguments. As root, binding port 502 could
        // succeed and there would be no error to check.
        command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")} +
                  command;
        command.prepend(QStringLiteral("setpriv"));
    }
    QProcess program;
    program.setProcessEnvironment(Headless());
    // takeFirst removes the executable from the list. start() takes the list by reference, so it
    // sees just the remaining arguments, in whatever order the two are evaluated.
    program.start(command.takeFirst(), command);
    QString seen;
    QVERIFY2(WaitForError(program, QStringLiteral("CAP_NET_BIND_SERVICE"), 10s, &seen),
             qPrintable(seen));
    QVERIFY(seen.contains(QStringLiteral(
        "Modbus TCP 服务无法在 127.0.0.1:502 上监听：端口 502 小于 1024，在 Linux 上只有管理员")));
    // The monitor goes on without the server.
    QTest::qWait(500);
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestModbusSharing)
#include "test_modbus_sharing.moc"
