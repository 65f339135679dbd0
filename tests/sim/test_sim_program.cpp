/*
 * Runs the simulator program as a child process and tests it from outside: its first output line,
 * its replies, its log, its options and its exit code. SimProcess starts the program and reads
 * from that first line where it can be reached, a device path or a tcp address. The tests then
 * talk to it through a SlaveLine or a QTcpSocket and end it with a signal. Its error output is
 * read after the exit, when the log is complete.
 */
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "protocol/crc.h"
#include "protocol/requests.h"
#include "support/hex.h"
#include "tests/sim/slave_line.h"

using namespace lumacor;
using lumacor::test::Hex;
using lumacor::test::SlaveLine;
using lumacor::test::ToHex;

namespace {

constexpr int kReplyTimeoutMs = 3000;

// The program as a process, and the first line it prints: the device to open.
struct SimProcess {
    QProcess process;
    QString device;

    // Returns false if the program does not start or prints no first line. A signal number other
    // than 0 is set to be ignored in the child before the program begins.
    bool Start(const QStringList& arguments, int ignoredSignal = 0) {
        if (ignoredSignal != 0) {
            // The modifier runs in the child between fork and exec. An ignored signal stays
            // ignored across exec, so the program starts with it in that state while the test
            // process keeps its own handling.
            process.setChildProcessModifier([ignoredSignal] { signal(ignoredSignal, SIG_IGN); });
        }
        process.start(QStringLiteral(LUMACOR_SIM_BINARY), arguments);
        if (!process.waitForStarted(5000)) {
            return false;
        }
        // Output may arrive in parts, so this waits for a full line. It gives up when 5 s pass
        // without new output or the program ends.
        while (!process.canReadLine() && process.waitForReadyRead(5000)) {
        }
        device = QString::fromLocal8Bit(process.readLine()).trimmed();
        return !device.isEmpty();
    }

    // A failed check returns from the test early, so a program that is still running is killed
    // here and does not outlive the test.
    ~SimProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(1000);
        }
    }
};

// The result of the send is not looked at: a failed send shows up as a missing reply, which
// Intact() turns down.
std::vector<std::uint8_t> Ask(SlaveLine& line, const RequestFrame& request, std::size_t length) {
    line.Send(request);
    return line.ReadReply(length, kReplyTimeoutMs);
}

bool Intact(const std::vector<std::uint8_t>& reply, std::size_t length) {
    return reply.size() == length && CheckFrameCrc(reply, length);
}

}  // namespace

class TestSimProgram : public QObject {
    Q_OBJECT

  private slots:
    void answersLogsAndEndsOnSigterm();
    void answersAsGivenAddressAtLink();
    void servesOneTcpClientAtATimeWithListen();
    void endsOnStopSignals_data();
    void endsOnStopSignals();
    void commandLine_data();
    void commandLine();
};

void TestSimProgram::answersLogsAndEndsOnSigterm() {
    SimProcess sim;
    QVERIFY(sim.Start({}));
    QVERIFY2(sim.device.startsWith("/dev/pts/"), qPrintable(sim.device));
    SlaveLine line(sim.device);
    QVERIFY(line.IsOpen());
    QVERIFY(Intact(Ask(line, MeasurementRequest(1), 39), 39));
    QVERIFY(Intact(Ask(line, StatusRequest(1), 21), 21));
    QVERIFY(Intact(Ask(line, CellVoltageRequest(1, BatteryGroup::kGroup1), 24), 24));
    QVERIFY(Intact(Ask(line, CellVoltageRequest(1, BatteryGroup::kGroup2), 24), 24));
    QVERIFY(line.Send(MeasurementRequest(2)));
    // Unit 2 is not simulated here, so its request must stay unanswered, yet it still has to
    // appear as the fifth line of the log.
    QCOMPARE(line.ReadFor(300).size(), std::size_t{0});

    QElapsedTimer clock;
    clock.start();
    sim.process.terminate();  // SIGTERM
    QVERIFY(sim.process.waitForFinished(3000));
    QVERIFY(clock.elapsed() < 3000);
    // A program that left SIGTERM to its default action would be reported as CrashExit; a normal
    // exit with code 0 shows that it caught the signal and shut down in order.
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);

    const QStringList log =
        QString::fromLocal8Bit(sim.process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    // Five requests, five lines. The count is checked first because the lines are then picked by
    // index.
    QCOMPARE(log.size(), 5);
    QVERIFY2(log[0].contains("01 03 00 00 00 22 C5 D3  measurement read: answered with 39 bytes"),
             qPrintable(log[0]));
    QVERIFY2(log[4].contains("02 03 00 00 00 22 C5 E0  measurement read: ignored: for address 2"),
             qPrintable(log[4]));
}

void TestSimProgram::answersAsGivenAddressAtLink() {
    QTemporaryDir dir;
    const QString link = dir.filePath("ttyPANEL");
    SimProcess sim;
    // Mixes both spellings of an option, the value as the next argument and the value after an
    // equals sign.
    QVERIFY(sim.Start({"--address", "7", "--link", link, "--baud=9600"}));
    SlaveLine line(link);
    QVERIFY(line.IsOpen());
    // With the address set to 7, the usual address 1 belongs to another unit and gets silence.
    QVERIFY(line.Send(StatusRequest(1)));
    QCOMPARE(line.ReadFor(300).size(), std::size_t{0});
    const std::vector<std::uint8_t> reply = Ask(line, StatusRequest(7), 21);
    QVERIFY(Intact(reply, 21));
    QCOMPARE(reply[0], std::uint8_t{7});

    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(3000));
    QCOMPARE(sim.process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(link));  // the link goes with the device
}

// Sends `request` on `socket` and reads `length` bytes of reply, or what came in 3 s.
QByteArray AskOverTcp(QTcpSocket& socket, const RequestFrame& request, qsizetype length) {
    socket.write(reinterpret_cast<const char*>(request.data()), qint64(request.size()));
    QByteArray reply;
    QElapsedTimer clock;
    clock.start();
    while (reply.size() < length && clock.elapsed() < kReplyTimeoutMs) {
        // waitForReadyRead waits for new data and takes no account of bytes already buffered, so
        // it is called when there are none. Otherwise a reply that had already arrived would cost
        // a needless 100 ms.
        if (socket.bytesAvailable() == 0) {
            socket.waitForReadyRead(100);
        }
        reply += socket.readAll();
    }
    return reply;
}

bool IntactBytes(const QByteArray& reply, std::size_t length) {
    return Intact(std::vector<std::uint8_t>(reply.begin(), reply.end()), length);
}

void TestSimProgram::servesOneTcpClientAtATimeWithListen() {
    SimProcess sim;
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The number picked
    // must then be read from the printed address.
    QVERIFY(sim.Start({"--listen", "127.0.0.1:0", "--baud", "9600"}));
    // Anchored at both ends, so additional text on the line fails the match; the one group
    // captures the port.
    const QRegularExpressionMatch address =
        QRegularExpression(QStringLiteral("^tcp://127\\.0\\.0\\.1:(\\d+)$")).match(sim.device);
    QVERIFY2(address.hasMatch(), qPrintable(sim.device));
    const auto port = quint16(address.captured(1).toUInt());
    QVERIFY(port != 0);

    QTcpSocket first;
    first.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(first.waitForConnected(3000));
    const QByteArray reply = AskOverTcp(first, MeasurementRequest(1), 39);
    QVERIFY2(IntactBytes(reply, 39), qPrintable(reply.toHex(' ')));

    // A second client takes the unit over; the first one is let go.
    QTcpSocket second;
    second.connectToHost(QStringLiteral("127.0.0.1"), port);
    QVERIFY(second.waitForConnected(3000));
    // Retries while events are processed, because the first socket learns of its disconnection
    // some time after the second has connected.
    QTRY_COMPARE_WITH_TIMEOUT(first.state(), QAbstractSocket::UnconnectedState, 3000);
    QVERIFY(IntactBytes(AskOverTcp(second, StatusRequest(1), 21), 21));

    sim.process.terminate();
    QVERIFY(sim.process.waitForFinished(3000));
    QCOMPARE(sim.process.exitCode(), 0);
}

// The second column is the signal to be ignored at the start, or 0 for none. In the last two rows
// the signal would have no effect unless the program sets a handler of its own.
void TestSimProgram::endsOnStopSignals_data() {
    QTest::addColumn<int>("stopSignal");
    QTest::addColumn<int>("ignoredAtStart");
    QTest::newRow("SIGINT") << int(SIGINT) << 0;
    // As a shell starts a background job: SIGINT ignored.
    QTest::newRow("SIGINT, started with it ignored") << int(SIGINT) << int(SIGINT);
    QTest::newRow("SIGTERM, started with it ignored") << int(SIGTERM) << int(SIGTERM);
}

void TestSimProgram::endsOnStopSignals() {
    QFETCH(int, stopSignal);
    QFETCH(int, ignoredAtStart);
    SimProcess sim;
    QVERIFY(sim.Start({}, ignoredAtStart));
    SlaveLine line(sim.device);
    // A complete exchange first shows that the program is up and serving when the signal arrives.
    QVERIFY(Intact(Ask(line, StatusRequest(1), 21), 21));
    // Sent with kill() because QProcess::terminate() can send SIGTERM but not SIGINT.
    QCOMPARE(::kill(static_cast<pid_t>(sim.process.processId()), stopSignal), 0);
    QVERIFY(sim.process.waitForFinished(3000));
    QCOMPARE(sim.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.process.exitCode(), 0);
}

// The output column is a part of the expected text, not the whole. Bad arguments end with code 2,
// help with 0. The numbers lie just past their range: 256 for an address up to 255, and 65536 for
// a port up to 65535.
void TestSimProgram::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "--bad-crc-every N";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "unknown option --bogus";
    QTest::newRow("address out of range")
        << QStringList{"--address", "256"} << 2 << "--address needs a number from 0 to 255";
    QTest::newRow("missing value") << QStringList{"--split"} << 2 << "--split needs a value";
    QTest::newRow("probability above 1")
        << QStringList{"--noise=1.5"} << 2 << "--noise needs a number from 0 to 1";
    QTest::newRow("listen on a name") << QStringList{"--listen", "localhost:5020"} << 2
                                      << "--listen needs a numeric IPv4 address and port";
    QTest::newRow("listen without port")
        << QStringList{"--listen=127.0.0.1"} << 2 << "--listen needs a numeric IPv4 address";
    QTest::newRow("listen port too big")
        << QStringList{"--listen=127.0.0.1:65536"} << 2 << "--listen needs a numeric IPv4";
}

void TestSimProgram::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QProcess process;
    process.start(QStringLiteral(LUMACOR_SIM_BINARY), arguments);
    // The program has to end by itself here. Had it accepted the arguments, it would go on serving
    // and the wait would run out.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), exitCode);
    // Help is expected on standard output and errors on standard error, so a message on the wrong
    // stream fails the test.
    const QString text = QString::fromLocal8Bit(exitCode == 0 ? process.readAllStandardOutput()
                                                              : process.readAllStandardError());
    QVERIFY2(text.contains(output), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestSimProgram)
#include "test_sim_program.moc"
