/*
 * Opens a serial port object on one end of a pseudo-terminal and plays the far device on the
 * other, checking line settings, sending, receiving, refused openings and the loss of the device.
 * COM1 of the shared table leads OpenSerialPort to the pty's slave path. Frames sent come out of
 * the pty's Read, while bytes given to its Write come back through OnComm and Input once the event
 * loop runs. The pty and the table outlive the single tests, so the table is pointed back at the
 * pty before each one, and each test makes its own port.
 */
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include "protocol/requests.h"
#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/port_operations.h"
#include "serial/serial_error.h"
#include "support/pty_pair.h"

using namespace lumacor;
using lumacor::test::PtyPair;

namespace {

// Collects the "cannot open serial port" messages instead of showing them.
struct MessageLog {
    QStringList messages;
    // The sink keeps a pointer to this log, so the log has to outlive every call made through it.
    MessageSink Sink() {
        return [this](const QString& text) { messages << text; };
    }
};

// Copies the frame with its explicit length, so zero bytes inside it take part in a comparison
// instead of ending it.
QByteArray Bytes(const RequestFrame& frame) {
    return QByteArray(reinterpret_cast<const char*>(frame.data()), int(frame.size()));
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills
// the table for the test of the same name, which then runs once for each row.
class TestCMSComm : public QObject {
    Q_OBJECT

  private slots:
    // Runs before every test and every data row, after initTestCase. It undoes the redirection of
    // COM1 by the tests for a missing and a vanished device, which would otherwise reach the tests
    // after them.
    void init() { ports_.SetDevice(1, pty_ ? pty_->SlavePath() : QString()); }
    void initTestCase();

    void openAppliesLineSettings();
    void bytesWaitingBeforeOpenNeverArrive();
    void reopeningAnOpenPortShowsNoMessage();
    void opensWhateverLineSettingsAnEarlierHolderLeft_data();
    void opensWhateverLineSettingsAnEarlierHolderLeft();
    void sendFrameArrivesByteForByte();
    void receiveRaisesEventCode2();
    void thresholdZeroRaisesNoEvent();
    void missingDeviceNamesIt();
    void deviceHeldByAnotherPort();
    void deviceInExclusiveModeNamesItsHolder();
    void lockFileOfARunningProgramHoldsTheDevice_data();
    void lockFileOfARunningProgramHoldsTheDevice();
    void lockFileOfAKilledMonitorHoldsNothing();
    void vanishedDeviceClosesPortOnce();
    void operationsOnClosedPortThrow();

  private:
    // One pty serves the whole run, so a test that destroys its far end needs a pty of its own.
    std::unique_ptr<PtyPair> pty_;
    ComPorts ports_;  // the program's table: COM1 is the pty unless a test points it elsewhere
};

void TestCMSComm::initTestCase() {
    pty_ = std::make_unique<PtyPair>();
    ports_.SetDevice(1, pty_->SlavePath());
}

void TestCMSComm::openAppliesLineSettings() {
    CMSComm comm(&ports_);
    MessageLog log;
    OpenSerialPort(comm, QStringLiteral("9600,m,8,1"), log.Sink());
    QVERIFY(comm.PortOpen());
    QCOMPARE(comm.Device(), pty_->SlavePath());
    termios line{};
    // Asks the driver through the port's own descriptor, so the checks see what the line really
    // has and not what the port remembers.
    QCOMPARE(tcgetattr(int(comm.NativeHandle()), &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B9600));
    // CSIZE covers two bits, so the masked value is compared whole: a mere test for non-zero would
    // also accept CS6 and CS7.
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(!(line.c_cflag & CSTOPB));

    // A later text changes the speed of the open port at once.
    comm.SetSettings(QStringLiteral("1200,m,8,1"));
    QCOMPARE(tcgetattr(int(comm.NativeHandle()), &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B1200));
    QVERIFY(log.messages.isEmpty());
}

void TestCMSComm::bytesWaitingBeforeOpenNeverArrive() {
    // A second descriptor on the device keeps its line alive while the port is closed, so
    // bytes the far end sends then wait in the driver until the port opens.
    const int keeper = ::open(qPrintable(pty_->SlavePath()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(keeper >= 0);
    pty_->Write("\x11\x22\x33");
    // Gives the three bytes time to reach the slave's input queue, so that they are waiting there
    // when the port opens.
    QTest::qWait(20);

    CMSComm comm(&ports_);
    MessageLog log;
    QByteArray received;
    // Connected before the opening, so that an event raised while the port opens is caught as
    // well.
    connect(&comm, &CMSComm::OnComm, this, [&] {
        if (comm.CommEvent() == comm_event::kReceive) {
            received += comm.Input();
        }
    });
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    QTest::qWait(50);
    QCOMPARE(received, QByteArray());

    // A fresh byte has to arrive, and alone. This shows that the empty result above comes from
    // discarding the old bytes and not from a port that receives nothing.
    pty_->Write("\x44");
    QTRY_COMPARE(received, QByteArray("\x44"));
    ::close(keeper);
}

void TestCMSComm::reopeningAnOpenPortShowsNoMessage() {
    CMSComm comm(&ports_);
    MessageLog log;
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    // The second opening finds the port open already. It has to take over the new settings, 2400
    // in place of 1200, without a message and without closing the port.
    OpenSerialPort(comm, QStringLiteral("2400,m,8,1"), log.Sink());
    QVERIFY(comm.PortOpen());
    QVERIFY(log.messages.isEmpty());
    QCOMPARE(comm.Settings(), QStringLiteral("2400,m,8,1"));
}

// Each row pairs the settings left on the line with those wanted next: the same text, another
// speed, and two changes of parity, from mark to none and from space to mark.
void TestCMSComm::opensWhateverLineSettingsAnEarlierHolderLeft_data() {
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("settings");
    QTest::newRow("mark left, the same wanted") << "1200,m,8,1"
                                                << "1200,m,8,1";
    QTest::newRow("mark left, mark at another speed") << "9600,m,8,1"
                                                      << "1200,m,8,1";
    QTest::newRow("mark left, no parity wanted") << "1200,m,8,1"
                                                 << "1200,n,8,1";
    QTest::newRow("space left, mark wanted") << "9600,s,8,1"
                                             << "9600,m,8,1";
}

void TestCMSComm::opensWhateverLineSettingsAnEarlierHolderLeft() {
    QFETCH(QString, held);
    QFETCH(QString, settings);
    // The line as a monitor had set it up when it was killed (SIGKILL, or SIGHUP unhandled): it
    // never put the line back, and a pseudo-terminal keeps its settings while its far end stays.
    termios left{};
    {
        // This port only produces real line settings to copy into `left`. It goes out of scope
        // with the block, so the device is free again before the next opening.
        CMSComm holder(&ports_);
        MessageLog log;
        OpenSerialPort(holder, held, log.Sink());
        QCOMPARE(tcgetattr(int(holder.NativeHandle()), &left), 0);
    }
    {
        const int killed = ::open(qPrintable(pty_->SlavePath()), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(killed >= 0);
        // Puts the copied settings back through a plain descriptor, whatever the holder did to the
        // line as it closed. TCSANOW applies them at once, without waiting for output to drain.
        QCOMPARE(tcsetattr(killed, TCSANOW, &left), 0);
        ::close(killed);
    }
    CMSComm comm(&ports_);
    MessageLog log;
    try {
        OpenSerialPort(comm, settings, log.Sink());
    } catch (const SerialError& error) {
        // Turns the exception into a failure of this row that shows the port's own explanation.
        QFAIL(qPrintable(error.Description()));
    }
    QVERIFY(comm.PortOpen());
    QVERIFY(log.messages.isEmpty());
    QCOMPARE(comm.Settings(), settings);
    termios line{};
    QCOMPARE(tcgetattr(int(comm.NativeHandle()), &line), 0);
    QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
    QVERIFY(!(line.c_cflag & (CSTOPB | CRTSCTS)));
    // Three rows want 1200; only the last, from space to mark, wants 9600.
    QCOMPARE(cfgetospeed(&line),
             settings.startsWith(QLatin1String("1200")) ? speed_t(B1200) : speed_t(B9600));
    // The line carries frames both ways.
    SendFrame(comm, MeasurementRequest(1));
    QCOMPARE(pty_->Read(8, 1000), Bytes(MeasurementRequest(1)));
    QByteArray received;
    connect(&comm, &CMSComm::OnComm, this, [&] {
        if (comm.CommEvent() == comm_event::kReceive) {
            received += comm.Input();
        }
    });
    pty_->Write("\x01\x02");
    QTRY_COMPARE(received, QByteArray("\x01\x02"));
}

void TestCMSComm::sendFrameArrivesByteForByte() {
    CMSComm comm(&ports_);
    MessageLog log;
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    const RequestFrame frame = StatusRequest(1);
    // Nothing between this call and the read lets Qt deliver events, so a frame merely queued for
    // the event loop would be missing from the pty.
    SendFrame(comm, frame);
    // Read without running the event loop: the frame is on the line once SendFrame returns.
    QCOMPARE(pty_->Read(8, 1000), Bytes(frame));
}

void TestCMSComm::receiveRaisesEventCode2() {
    CMSComm comm(&ports_);
    MessageLog log;
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    QByteArray received;
    QList<short> codes;
    connect(&comm, &CMSComm::OnComm, this, [&] {
        // Every code is recorded, not only the receive events, so that the check at the end can
        // notice a foreign one.
        codes << comm.CommEvent();
        if (comm.CommEvent() == comm_event::kReceive) {
            received += comm.Input();
        }
    });
    // The length is given because the constructor would otherwise stop at the first zero and keep
    // one byte of the six.
    const QByteArray reply("\x01\x00\x00\xFF\x00\x02", 6);  // zero bytes included
    pty_->Write(reply);
    // Runs the event loop until the bytes match or the time is up. The reply may come in several
    // events, which is why the handler appends.
    QTRY_COMPARE(received, reply);
    // all_of is true for an empty list, so the check after this one would prove nothing without at
    // least one event.
    QVERIFY(!codes.isEmpty());
    QVERIFY(
        std::all_of(codes.begin(), codes.end(), [](short c) { return c == comm_event::kReceive; }));
}

void TestCMSComm::thresholdZeroRaisesNoEvent() {
    CMSComm comm(&ports_);
    MessageLog log;
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    comm.SetRThreshold(0);
    // Counts every OnComm, whatever its code, so a fault event would fail the test too.
    QSignalSpy events(&comm, &CMSComm::OnComm);
    pty_->Write("\x55");
    QTest::qWait(100);
    QCOMPARE(events.count(), 0);
    // The byte was not announced but is not lost: Input still hands it over when asked.
    QCOMPARE(comm.Input(), QByteArray("\x55"));
}

void TestCMSComm::missingDeviceNamesIt() {
    const QString missing = QStringLiteral("/dev/lumacor-test-no-such-device");
    ports_.SetDevice(1, missing);
    CMSComm comm(&ports_);
    MessageLog log;
    try {
        OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
        QFAIL("opened a missing device");
    } catch (const SerialError& error) {
        // The message has to name the path and say, in Chinese, that the device does not exist.
        QVERIFY2(error.Description().contains(missing), qPrintable(error.Description()));
        QVERIFY2(error.Description().contains(QStringLiteral("设备不存在")),
                 qPrintable(error.Description()));
    }
    QVERIFY(!comm.PortOpen());
}

void TestCMSComm::deviceHeldByAnotherPort() {
    // Both ports live in one process, so a hold has to count between port objects and not only
    // between programs.
    CMSComm holder(&ports_);
    CMSComm second(&ports_);
    MessageLog log;
    OpenSerialPort(holder, QStringLiteral("1200,m,8,1"), log.Sink());
    try {
        OpenSerialPort(second, QStringLiteral("1200,m,8,1"), log.Sink());
        QFAIL("opened a device another port holds");
    } catch (const SerialError& error) {
        QVERIFY2(error.Description().contains(pty_->SlavePath()), qPrintable(error.Description()));
        QVERIFY2(error.Description().contains(QStringLiteral("另一个程序占用")),
                 qPrintable(error.Description()));
        // The holder is this very process: its number and name are what the operator can act on.
        QVERIFY2(error.Description().contains(
                     QStringLiteral("进程 %1（test_cms_comm）").arg(::getpid())),
                 qPrintable(error.Description()));
        QCOMPARE(error.WhatCaused(), SerialError::Cause::kDeviceHeld);
    }
    QVERIFY(second.HeldAtLastOpening() != nullptr);
    // Closing the holder frees the device, and the same port that was refused then opens it: a
    // refusal must leave nothing behind that blocks a later try.
    holder.SetPortOpen(false);
    OpenSerialPort(second, QStringLiteral("1200,m,8,1"), log.Sink());
    QVERIFY(second.PortOpen());
}

void TestCMSComm::deviceInExclusiveModeNamesItsHolder() {
    if (::geteuid() == 0) {
        QSKIP("root opens a terminal in exclusive mode regardless; run as an ordinary user");
    }
    // A program that holds the line by the terminal's exclusive mode rather than by a lock.
    const int exclusive = ::open(qPrintable(pty_->SlavePath()), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(exclusive >= 0);
    // From here on a further open of the terminal by an ordinary user fails with EBUSY, while
    // descriptors already open go on working.
    QCOMPARE(::ioctl(exclusive, TIOCEXCL), 0);
    CMSComm comm(&ports_);
    MessageLog log;
    // Kept outside the try block so that the exclusive mode is lifted and the descriptor closed
    // before the text is checked; a failed check returns from the test at once.
    QString description;
    try {
        OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    } catch (const SerialError& error) {
        description = error.Description();
        QCOMPARE(error.WhatCaused(), SerialError::Cause::kDeviceHeld);
    }
    ::ioctl(exclusive, TIOCNXCL);
    ::close(exclusive);
    QVERIFY2(description.contains(QStringLiteral("另一个程序占用")), qPrintable(description));
    QVERIFY2(description.contains(QStringLiteral("进程 %1").arg(::getpid())),
             qPrintable(description));
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    QVERIFY(comm.PortOpen());
}

// The two rows differ in form: the number with a program and host name below it, or the number
// alone, padded on the left to ten places. Process 4321 gives "4321" in the first and six spaces
// before "4321" in the second.
void TestCMSComm::lockFileOfARunningProgramHoldsTheDevice_data() {
    QTest::addColumn<QString>("contents");  // %1: the process number
    QTest::addColumn<int>("width");         // of the number, padded with spaces
    QTest::newRow("QSerialPort's lock file") << "%1\nsleep\nlocalhost\n" << 0;
    QTest::newRow("UUCP lock file") << "%1\n" << 10;
}

void TestCMSComm::lockFileOfARunningProgramHoldsTheDevice() {
    QFETCH(QString, contents);
    QFETCH(int, width);
    // A program that takes no lock on the device but a lock file beside it, as QSerialPort,
    // ser2net and the UUCP tools do.
    QProcess holder;
    // A real process with a known name that lives well beyond the checks. Its number is valid once
    // waitForStarted has returned.
    holder.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(holder.waitForStarted(5000));
    // The name is the path without "/dev/" and with slashes turned into underscores: /dev/pts/3
    // gives /run/lock/LCK..pts_3.
    QFile lock(QStringLiteral("/run/lock/LCK..") +
               pty_->SlavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_')));
    // NewOnly makes the open fail if the file already exists, so a lock file of another program is
    // not overwritten.
    QVERIFY2(lock.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(lock.fileName()));
    lock.write(contents.arg(holder.processId(), width).toLatin1());
    // Closing writes out the buffered text, so the port finds the complete file when it looks.
    lock.close();

    CMSComm comm(&ports_);
    MessageLog log;
    QString description;
    try {
        OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    } catch (const SerialError& error) {
        description = error.Description();
    }
    QVERIFY2(description.contains(QStringLiteral("另一个程序占用")), qPrintable(description));
    // The UUCP row's file holds no name, so "sleep" in the message cannot come from the file
    // there; it has to be found from the process number.
    QVERIFY2(description.contains(QStringLiteral("进程 %1（sleep）").arg(holder.processId())),
             qPrintable(description));

    // The holder ends without removing its file: a lock of nobody.
    holder.kill();
    // Waiting also collects the ended child. Until then its number would still belong to a zombie
    // process and could pass for a running holder.
    QVERIFY(holder.waitForFinished(5000));
    try {
        OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    } catch (const SerialError& error) {
        // Removed before QFAIL returns, as a file left behind would make the NewOnly open of a
        // later test on this pty fail.
        lock.remove();
        QFAIL(qPrintable(error.Description()));
    }
    lock.remove();
    QVERIFY(comm.PortOpen());
}

void TestCMSComm::lockFileOfAKilledMonitorHoldsNothing() {
    // A monitor killed with its device open leaves its lock file, and its process number may
    // since have gone to another program: the file is no hold (the lock on the device is).
    QProcess numberReused;
    numberReused.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(numberReused.waitForStarted(5000));
    const QString name = QStringLiteral("/run/lock/LCK..") +
                         pty_->SlavePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
    QFile left(name);
    QVERIFY2(left.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(name));
    // The number belongs to a running process, but the second line says lumacor while that process
    // is sleep. In the test before this one the file's name and the process agree, and there the
    // file does count as a hold.
    left.write(QByteArray::number(numberReused.processId()) + "\nlumacor\nlocalhost\n");
    left.close();

    CMSComm comm(&ports_);
    MessageLog log;
    try {
        OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    } catch (const SerialError& error) {
        QFile::remove(name);
        QFAIL(qPrintable(error.Description()));
    }
    // The file is the open port's now, for other programs to see, and goes with it.
    QFile own(name);
    QVERIFY(own.open(QIODevice::ReadOnly));
    // The earlier contents must be gone entirely: this process's number without padding, then the
    // program name, then the host name, each on its own line.
    QCOMPARE(own.readAll(), QByteArray::number(::getpid()) + "\nlumacor\n" +
                                QSysInfo::machineHostName().toUtf8() + '\n');
    own.close();
    comm.SetPortOpen(false);
    // Closing the port has to remove the file, or other programs would go on seeing a hold on a
    // free device.
    QVERIFY(!QFile::exists(name));
    numberReused.kill();
    numberReused.waitForFinished(5000);
}

void TestCMSComm::vanishedDeviceClosesPortOnce() {
    // A pty of its own, since its far end is destroyed below and the shared one is still needed.
    auto pty = std::make_unique<PtyPair>();
    ports_.SetDevice(1, pty->SlavePath());
    CMSComm comm(&ports_);
    MessageLog log;
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), log.Sink());
    QList<short> codes;
    connect(&comm, &CMSComm::OnComm, this, [&] { codes << comm.CommEvent(); });
    pty.reset();  // the far end goes away
    QTRY_VERIFY(!comm.PortOpen());
    // The port is closed by now; the extra time lets a second report of the same loss show up,
    // which the count of one would then catch.
    QTest::qWait(100);
    QCOMPARE(codes.count(comm_event::kDeviceLost), 1);
    QVERIFY(comm.FaultDescription().contains(comm.Device()));
    // The next send reports the fault instead of a bare "not open".
    try {
        SendFrame(comm, MeasurementRequest(1));
        QFAIL("sent on a vanished device");
    } catch (const SerialError& error) {
        QCOMPARE(error.Description(), comm.FaultDescription());
    }
}

void TestCMSComm::operationsOnClosedPortThrow() {
    // Never opened, so no fault is recorded and each call has to throw on its own account.
    CMSComm comm(&ports_);
    QVERIFY_THROWS_EXCEPTION(SerialError, comm.Input());
    QVERIFY_THROWS_EXCEPTION(SerialError, SendFrame(comm, MeasurementRequest(1)));
    // This text differs from the ones used above in its parity letter, q in place of m, n or s.
    QVERIFY_THROWS_EXCEPTION(SerialError, comm.SetSettings(QStringLiteral("1200,q,8,1")));
}

// Supplies a main with a QCoreApplication, whose event loop the waits above depend on, and needs
// no display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(TestCMSComm)
#include "test_cms_comm.moc"
