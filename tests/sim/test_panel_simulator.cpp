/*
 * Plays the client at the serial device of a running PanelSimulator and checks what comes back:
 * length, CRC, timing, or silence. A fresh simulator is started ahead of each test row, and tests
 * that need other options start another in its place, so the device path has to be read after that
 * start. Requests go out through a SlaveLine or a QSerialPort. The reply bytes are then compared
 * with the simulator's own request log and counters, which tell an ignored request from one that
 * was not received.
 */
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "protocol/crc.h"
#include "protocol/requests.h"
#include "sim/panel_simulator.h"
#include "support/hex.h"
#include "tests/sim/slave_line.h"

using namespace lumacor;
using namespace std::chrono_literals;
using lumacor::test::Hex;
using lumacor::test::SlaveLine;
using lumacor::test::ToHex;

// Lets a SimulatorFaults value travel through the QVariant behind a test data column. The macro
// has to stand outside any namespace and ahead of the first addColumn or QFETCH that names the
// type.
Q_DECLARE_METATYPE(lumacor::SimulatorFaults)

namespace {

// Generous against the slowest reply read with it: 24 bytes of 11 bits at 1200 bit/s take 220 ms.
constexpr int kReplyTimeoutMs = 3000;

// The size is compared first, so a short reply fails before the CRC is looked at, and a reply with
// one byte too many fails as well: 40 bytes are not an intact 39.
bool IntactReply(const std::vector<std::uint8_t>& bytes, std::size_t length) {
    return bytes.size() == length && CheckFrameCrc(bytes, length);
}

}  // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs init() and cleanup()
// around every data row, so faults, written state and counters do not carry over from one row to
// the next.
class TestPanelSimulator : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void answersReadRequests_data();
    void answersReadRequests();
    void staysSilent_data();
    void staysSilent();
    void writesShowInNextStatusReply_data();
    void writesShowInNextStatusReply();
    void repliesArePacedAtTheLineRate_data();
    void repliesArePacedAtTheLineRate();
    void skipsGarbageBeforeRequest();
    void keepsServingAcrossReopenAndDropsUnreadReply();
    void sleepsWhileNobodyHoldsTheDevice();
    void faultsSwitchedAtRunTime_data();
    void faultsSwitchedAtRunTime();
    void badCrcEveryNthReply();
    void floodSendsGarbageWithoutRequest();
    void deviceVanishesAndComesBack();
    void serialPortAtMarkParity();
    void stopAbandonsReplyUnderWay();

  private:
    void StartSimulator(SimulatorOptions options = {});

    // Holds the one simulator of the running test; null between cleanup() and the next init().
    std::unique_ptr<PanelSimulator> sim_;
};

void TestPanelSimulator::init() {
    StartSimulator();
}

void TestPanelSimulator::cleanup() {
    sim_.reset();
}

// The old simulator is destroyed before the new one is built. With a plain assignment both would
// exist for a moment, since make_unique runs before the old object is released. A device path
// taken earlier belongs to the old simulator and must be fetched again.
void TestPanelSimulator::StartSimulator(SimulatorOptions options) {
    sim_.reset();
    sim_ = std::make_unique<PanelSimulator>(std::move(options));
    sim_->Start();
}

// The sixth request byte is the number of data bytes asked for, and the reply is five bytes
// longer: 0x22 is 34, giving 39; 0x10 gives 21 and 0x13 gives 24.
void TestPanelSimulator::answersReadRequests_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("length");
    QTest::newRow("010300000022c5d3") << "01 03 00 00 00 22 C5 D3" << 39;
    QTest::newRow("010201000010783a") << "01 02 01 00 00 10 78 3A" << 21;
    QTest::newRow("010400000013b1c7") << "01 04 00 00 00 13 B1 C7" << 24;
    QTest::newRow("0105000000138c07") << "01 05 00 00 00 13 8C 07" << 24;
}

void TestPanelSimulator::answersReadRequests() {
    QFETCH(QString, request);
    QFETCH(int, length);
    SlaveLine line(QString::fromStdString(sim_->DevicePath()));
    QVERIFY(line.IsOpen());
    const std::vector<std::uint8_t> frame = Hex(request.toLatin1().constData());
    QVERIFY(line.Send(frame));
    const std::vector<std::uint8_t> reply = line.ReadReply(length, kReplyTimeoutMs);
    QVERIFY2(IntactReply(reply, length), qPrintable(ToHex(reply)));
    // The reply opens with the address and function code of the request.
    QCOMPARE(reply[0], frame[0]);
    QCOMPARE(reply[1], frame[1]);
    // The third byte counts the data alone, without the three bytes ahead of it and the two CRC
    // bytes: 39 - 5 = 34.
    QCOMPARE(int(reply[2]), length - 5);

    const std::vector<RequestRecord> log = sim_->RequestLog();
    // Exactly one record also shows that the request was not split in two or taken twice.
    QCOMPARE(log.size(), std::size_t{1});
    QCOMPARE(ToHex(log[0].frame), request);
    QCOMPARE(log[0].outcome, RequestOutcome::kAnswered);
    QCOMPARE(int(log[0].replyLength), length);
}

// Silence has several causes, and the outcome column tells them apart: a write is carried out but
// gets no reply, while a read for unit 2 is passed over.
void TestPanelSimulator::staysSilent_data() {
    QTest::addColumn<QString>("request");
    QTest::addColumn<RequestOutcome>("outcome");
    QTest::newRow("measurement read for unit 2")
        << "02 03 00 00 00 22 C5 E0" << RequestOutcome::kOtherAddress;
    QTest::newRow("status read for unit 2")
        << "02 02 01 00 00 10 78 09" << RequestOutcome::kOtherAddress;
    QTest::newRow("set point write") << "01 06 00 61 00 4B 98 23" << RequestOutcome::kApplied;
    QTest::newRow("remote-control write") << "01 0F 00 01 FF 00 45 FB" << RequestOutcome::kApplied;
    // Same function and start as the measurement read, but asking for 16 bytes instead of 34.
    // MakeRequest builds the frame, so it is turned down for its length and not for a broken CRC.
    QTest::newRow("read of a length the unit does not offer")
        << ToHex(MakeRequest(1, 0x03, 0x0000, 0x0010)) << RequestOutcome::kUnsupported;
}

void TestPanelSimulator::staysSilent() {
    QFETCH(QString, request);
    QFETCH(RequestOutcome, outcome);
    SlaveLine line(QString::fromStdString(sim_->DevicePath()));
    QVERIFY(line.Send(Hex(request.toLatin1().constData())));
    // Waiting for the log entry first makes the silence below mean something: the simulator has
    // dealt with the request, and is not merely slow to read it. It also guarantees that entry 0
    // exists.
    QVERIFY(sim_->WaitForRequests(1, 2s));
    QCOMPARE(sim_->RequestLog()[0].outcome, outcome);
    QCOMPARE(line.ReadFor(200).size(), std::size_t{0});
    // Still listening: the next request of its own is answered.
    QVERIFY(line.Send(MeasurementRequest(1)));
    QVERIFY(IntactReply(line.ReadReply(39, kReplyTimeoutMs), 39));
}

// The offset counts from the start of the whole reply, so 13 is data byte 10 after the three
// leading bytes. For modules the mask is bit n - 1: module 1 is 0x01, module 4 is 0x08. The last
// column is the state expected after the write; the test demands the opposite before it.
void TestPanelSimulator::writesShowInNextStatusReply_data() {
    QTest::addColumn<RequestFrame>("write");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("set");
    QTest::newRow("module 1 off") << RemoteControlWrite(1, 1, kRemoteOff) << 13 << 0x01 << false;
    QTest::newRow("module 4 on") << RemoteControlWrite(1, 4, kRemoteOn) << 13 << 0x08 << true;
    QTest::newRow("group 1 equalise")
        << RemoteControlWrite(1, kBatteryGroup1Target, kRemoteEqualise) << 17 << 0x04 << true;
    QTest::newRow("group 2 equalise")
        << RemoteControlWrite(1, kBatteryGroup2Target, kRemoteEqualise) << 17 << 0x08 << true;
}

void TestPanelSimulator::writesShowInNextStatusReply() {
    QFETCH(RequestFrame, write);
    QFETCH(int, offset);
    QFETCH(int, mask);
    QFETCH(bool, set);
    SlaveLine line(QString::fromStdString(sim_->DevicePath()));
    QVERIFY(line.Send(StatusRequest(1)));
    const std::vector<std::uint8_t> before = line.ReadReply(21, kReplyTimeoutMs);
    QVERIFY(IntactReply(before, 21));
    // The bit must start out the other way round, or a write that did nothing would pass.
    QCOMPARE(bool(before[offset] & mask), !set);

    // The write and the next poll back to back: only the status reply comes back, no echo.
    QVERIFY(line.Send(write));
    QVERIFY(line.Send(StatusRequest(1)));
    // An echo of the write would arrive ahead of the status reply and shift it, so the first 21
    // bytes would fail the CRC check.
    const std::vector<std::uint8_t> after = line.ReadReply(21, kReplyTimeoutMs);
    QVERIFY2(IntactReply(after, 21), qPrintable(ToHex(after)));
    QCOMPARE(bool(after[offset] & mask), set);
    QCOMPARE(after[11], before[11]);  // a module switched off is still listed
}

// A fixedBaud of 0 leaves the pace to the speed the client set on the line. The last row sets the
// two apart: at 9600 bit/s the 39 bytes would pass in about 45 ms, so reaching 250 ms takes the
// fixed rate.
void TestPanelSimulator::repliesArePacedAtTheLineRate_data() {
    QTest::addColumn<int>("lineSpeed");
    QTest::addColumn<int>("fixedBaud");
    QTest::addColumn<int>("atLeastMs");
    // 39 bytes x 11 bits: 358 ms at 1200 bit/s, 1430 ms at 300 bit/s.
    QTest::newRow("line at 1200") << int(B1200) << 0 << 250;
    QTest::newRow("line at 300") << int(B300) << 0 << 1000;
    QTest::newRow("fixed 1200 over a line at 9600") << int(B9600) << 1200 << 250;
}

void TestPanelSimulator::repliesArePacedAtTheLineRate() {
    QFETCH(int, lineSpeed);
    QFETCH(int, fixedBaud);
    QFETCH(int, atLeastMs);
    SimulatorOptions options;
    options.fixedBaud = fixedBaud;
    StartSimulator(options);
    SlaveLine line(QString::fromStdString(sim_->DevicePath()), static_cast<speed_t>(lineSpeed));
    // Started ahead of the send, so the reading covers request and reply together. The limits are
    // lower bounds well under the computed times, so a busy machine that adds delay does not fail
    // the test.
    QElapsedTimer clock;
    clock.start();
    QVERIFY(line.Send(MeasurementRequest(1)));
    const std::vector<std::uint8_t> reply = line.ReadUntil(39, 5000);
    const qint64 elapsed = clock.elapsed();
    QVERIFY(IntactReply(reply, 39));
    QVERIFY2(elapsed > atLeastMs, qPrintable(QString("reply took %1 ms").arg(elapsed)));
}

void TestPanelSimulator::skipsGarbageBeforeRequest() {
    SlaveLine line(QString::fromStdString(sim_->DevicePath()));
    // The garbage ends in 01 03, the two bytes a real measurement request begins with. The parser
    // has to give up that false start without losing the request behind it, and count all six
    // bytes as discarded.
    QVERIFY(line.Send(Hex("FF 00 13 37 01 03")));
    QVERIFY(line.Send(MeasurementRequest(1)));
    QVERIFY(IntactReply(line.ReadReply(39, kReplyTimeoutMs), 39));
    QCOMPARE(sim_->Counters().discardedBytes, std::uint64_t{6});
}

void TestPanelSimulator::keepsServingAcrossReopenAndDropsUnreadReply() {
    SimulatorOptions options;
    // Slow enough to leave in the middle: 39 bytes need 358 ms at this rate, and the 60 ms wait
    // below has room for about six.
    options.fixedBaud = 1200;
    StartSimulator(options);
    const QString path = QString::fromStdString(sim_->DevicePath());
    {
        // The client asks and goes away before the reply is through.
        SlaveLine line(path);
        QVERIFY(line.Send(MeasurementRequest(1)));
        QVERIFY(sim_->WaitForRequests(1, 2s));
        QTest::qWait(60);
    }
    // Longer than the whole reply would have taken, so a simulator that kept on sending would have
    // left its bytes behind by now.
    QTest::qWait(400);
    SlaveLine line(path);
    QVERIFY(line.IsOpen());
    QCOMPARE(ToHex(line.ReadFor(150)), QString());  // nothing of the old reply is left over
    QVERIFY(line.Send(StatusRequest(1)));
    QVERIFY(IntactReply(line.ReadReply(21, kReplyTimeoutMs), 21));
    // One reply was given up, the one the first client walked away from; the status reply ran to
    // its end and is not counted.
    QCOMPARE(sim_->Counters().abortedReplies, std::uint64_t{1});
}

void TestPanelSimulator::sleepsWhileNobodyHoldsTheDevice() {
    // The device is opened once and closed again at once, because the hang-up state under test
    // begins when the last client leaves.
    SlaveLine(QString::fromStdString(sim_->DevicePath())).Close();
    // Gives the simulator time to notice the hang-up, so that the turns this causes stay out of
    // the count.
    QTest::qWait(100);
    const std::uint64_t before = sim_->Counters().wakeups;
    QTest::qWait(500);
    const std::uint64_t turns = sim_->Counters().wakeups - before;
    // It checks back every 25 ms or so; a loop spinning on the hang-up would turn thousands of
    // times.
    QVERIFY2(turns > 0 && turns < 100, qPrintable(QString::number(turns)));
}

// The columns give the bytes expected on the line and whether they pass the CRC check as they
// stand. A stray byte makes 40 out of 39, silence makes 0, and noise keeps the length but spoils
// the content. The struct is cleared between rows so that each row has a single fault.
void TestPanelSimulator::faultsSwitchedAtRunTime_data() {
    QTest::addColumn<SimulatorFaults>("faults");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("intact");
    SimulatorFaults faults;
    faults.badCrcEvery = 1;
    QTest::newRow("bad CRC") << faults << 39 << false;
    faults = {};
    faults.strayByteRate = 1.0;
    QTest::newRow("stray byte") << faults << 40 << false;
    faults = {};
    faults.splitChunk = 5;
    QTest::newRow("split") << faults << 39 << true;
    faults = {};
    faults.noiseRate = 1.0;
    QTest::newRow("noise") << faults << 39 << false;
    faults = {};
    faults.silent = true;
    QTest::newRow("silent") << faults << 0 << false;
    faults = {};
    faults.answerDelay = 300ms;
    QTest::newRow("answer delay") << faults << 39 << true;
}

// Polls three times on one open line: without faults, with the fault, and without again. The last
// poll shows that clearing the faults takes effect at run time and that the faulty reply left
// nothing behind on the line.
void TestPanelSimulator::faultsSwitchedAtRunTime() {
    QFETCH(SimulatorFaults, faults);
    QFETCH(int, length);
    QFETCH(bool, intact);
    SlaveLine line(QString::fromStdString(sim_->DevicePath()));
    QVERIFY(line.Send(MeasurementRequest(1)));
    QVERIFY(IntactReply(line.ReadReply(39, kReplyTimeoutMs), 39));

    sim_->SetFaults(faults);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(line.Send(MeasurementRequest(1)));
    // The silent row has no length to wait for, so it listens for a fixed 400 ms, well beyond the
    // 45 ms that a reply takes at 9600 bit/s.
    const std::vector<std::uint8_t> reply =
        length > 0 ? line.ReadReply(length, kReplyTimeoutMs) : line.ReadFor(400);
    QCOMPARE(int(reply.size()), length);
    // Runs over whatever came, including zero bytes in the silent row, for which the check must
    // give false.
    QCOMPARE(CheckFrameCrc(reply, reply.size()), intact);
    if (faults.strayByteRate > 0) {
        QVERIFY(CheckFrameCrc(std::span(reply).subspan(1), 39));  // the reply behind it is whole
    }
    if (faults.answerDelay >= 300ms) {
        QVERIFY(clock.elapsed() >= 300);
    }

    sim_->SetFaults({});
    QVERIFY(line.Send(MeasurementRequest(1)));
    QVERIFY(IntactReply(line.ReadReply(39, kReplyTimeoutMs), 39));
}

// The count starts with the first reply and takes in the spoiled ones, so with 3 the third and the
// sixth of six replies are bad.
void TestPanelSimulator::badCrcEveryNthReply() {
    SimulatorOptions options;
    options.faults.badCrcEvery = 3;
    StartSimulator(options);
    SlaveLine line(QString::fromStdString(sim_->DevicePath()));
    QString pattern;
    for (int n = 0; n < 6; ++n) {
        QVERIFY(line.Send(StatusRequest(1)));
        const std::vector<std::uint8_t> reply = line.ReadReply(21, kReplyTimeoutMs);
        // A spoiled CRC must not change the length, or the pattern below would mix two kinds of
        // damage.
        QCOMPARE(reply.size(), std::size_t{21});
        pattern += CheckFrameCrc(reply, 21) ? 'G' : 'B';
    }
    QCOMPARE(pattern, QString("GGBGGB"));
}

void TestPanelSimulator::floodSendsGarbageWithoutRequest() {
    SlaveLine line(QString::fromStdString(sim_->DevicePath()));
    // Shows the line quiet beforehand, so the bytes read later come from the flood.
    QCOMPARE(line.ReadFor(100).size(), std::size_t{0});
    SimulatorFaults faults;
    faults.flood = true;
    sim_->SetFaults(faults);
    // 9600 bit/s carry some 870 bytes a second.
    QVERIFY(line.ReadUntil(100, kReplyTimeoutMs).size() >= 100);
    QVERIFY(line.Send(MeasurementRequest(1)));
    // A flooding simulator still reads and logs requests; the outcome says that the answer was
    // held back.
    QVERIFY(sim_->WaitForRequests(1, 2s));
    QCOMPARE(sim_->RequestLog()[0].outcome, RequestOutcome::kHeldBack);
}

// Takes the device through a drop, a restore and a recreation while clients hold it, and checks
// each time that the symbolic link follows. Clients open the link, because the device path behind
// it may change.
void TestPanelSimulator::deviceVanishesAndComesBack() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttyPANEL");
    SimulatorOptions options;
    options.linkPath = link.toStdString();
    StartSimulator(options);
    QCOMPARE(QFileInfo(link).symLinkTarget(), QString::fromStdString(sim_->DevicePath()));

    SlaveLine line(link);
    QVERIFY(line.Send(StatusRequest(1)));
    QVERIFY(IntactReply(line.ReadReply(21, kReplyTimeoutMs), 21));

    sim_->DropDevice();
    // Checked with no wait in between: the device and its link must be gone by the time DropDevice
    // returns.
    QVERIFY(!sim_->DeviceAvailable());
    QVERIFY(!QFileInfo::exists(link));
    // poll reports POLLHUP although POLLIN alone was asked for, so a hang-up wakes it within the
    // second.
    pollfd poller{line.Fd(), POLLIN, 0};
    QCOMPARE(::poll(&poller, 1, 1000), 1);
    QVERIFY(poller.revents & POLLHUP);  // the client's open device is gone
    line.Close();

    sim_->RestoreDevice();
    QVERIFY(sim_->DeviceAvailable());
    // The path is asked for again, since the restored device need not have the old one.
    QCOMPARE(QFileInfo(link).symLinkTarget(), QString::fromStdString(sim_->DevicePath()));
    SlaveLine again(link);
    QVERIFY(again.IsOpen());
    QVERIFY(again.Send(StatusRequest(1)));
    QVERIFY(IntactReply(again.ReadReply(21, kReplyTimeoutMs), 21));

    // Leaving `again` open matters here: the system cannot hand out the number of a terminal that
    // is still held, so the new path is bound to differ. Had it been closed first, the same path
    // could have come back.
    const QString before = QString::fromStdString(sim_->DevicePath());
    sim_->RecreateDevice();
    QCOMPARE(QFileInfo(link).symLinkTarget(), QString::fromStdString(sim_->DevicePath()));
    QVERIFY(sim_->DevicePath() != before.toStdString());  // `again` still holds the old one
    again.Close();
    SlaveLine third(link);
    QVERIFY(third.Send(MeasurementRequest(1)));
    QVERIFY(IntactReply(third.ReadReply(39, kReplyTimeoutMs), 39));
}

void TestPanelSimulator::serialPortAtMarkParity() {
    // The monitor's own settings: 1200 bit/s, mark parity, 8 data bits, 1 stop bit. The port
    // is opened twice, as the windows do, each time asking and collecting one reply.
    for (int opening = 0; opening < 2; ++opening) {
        QSerialPort port(QString::fromStdString(sim_->DevicePath()));
        port.setBaudRate(1200);
        port.setParity(QSerialPort::MarkParity);
        port.setDataBits(QSerialPort::Data8);
        port.setStopBits(QSerialPort::OneStop);
        port.setFlowControl(QSerialPort::NoFlowControl);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        const RequestFrame request = CellVoltageRequest(1, BatteryGroup::kGroup1);
        port.write(reinterpret_cast<const char*>(request.data()), request.size());
        // No event loop runs in this test, so the port moves its data within the waitFor calls.
        QVERIFY(port.waitForBytesWritten(1000));
        QByteArray received;
        QElapsedTimer clock;
        clock.start();
        // The 24 bytes may arrive in several pieces, so they are gathered until the reply is
        // complete or the time is up. At 1200 bit/s they need about 220 ms, more than one 100 ms
        // wait.
        while (received.size() < 24 && clock.elapsed() < kReplyTimeoutMs) {
            if (port.waitForReadyRead(100)) {
                received += port.readAll();
            }
        }
        const std::vector<std::uint8_t> reply(received.begin(), received.end());
        QVERIFY2(IntactReply(reply, 24), qPrintable(ToHex(reply)));
        // Closed here so that the next round has to open the device afresh.
        port.close();
    }
}

void TestPanelSimulator::stopAbandonsReplyUnderWay() {
    SimulatorOptions options;
    options.fixedBaud = 300;  // a measurement reply would take 1.4 s
    StartSimulator(options);
    SlaveLine line(QString::fromStdString(sim_->DevicePath()));
    QVERIFY(line.Send(MeasurementRequest(1)));
    QVERIFY(sim_->WaitForRequests(1, 2s));
    // Lets the reply get under way; of its 1430 ms, about 1330 are then still to come.
    QTest::qWait(100);
    QElapsedTimer clock;
    clock.start();
    sim_->Stop();
    // The limit lies below the time the rest of the reply needs, so a Stop() that waited for the
    // reply to finish would exceed it.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!sim_->Running());
    QVERIFY(line.ReadFor(100).size() < 39);
}

// Provides a QCoreApplication without a display. The moc file below has to be included because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestPanelSimulator)
#include "test_panel_simulator.moc"
