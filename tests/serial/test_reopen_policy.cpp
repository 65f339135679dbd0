#include <QTemporaryDir>
#include <QTest>

#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/port_operations.h"
#include "serial/reopen_policy.h"
#include "serial/serial_error.h"
#include "support/pty_pair.h"

using namespace lumacor;

namespace {

// A bare pty name with a number the kernel never hands out (its ptys are numbered below 2^20),
// so that no terminal on the machine can hold it. The names are only classified and put into
// texts: no port is opened.
QString BarePty(int past = 0, const char* folder = "/dev/pts/") {
    return QLatin1String(folder) + QString::number((1 << 20) + past);
}

}  // namespace

class TestReopenPolicy : public QObject {
    Q_OBJECT

  private slots:
    void takenBackQuietly_data();
    void takenBackQuietly();
    void adviceOnlyForAClosedBarePseudoTerminal();
    void heldBarePseudoTerminalIsTriedAgainWhileItLasts();
};

void TestReopenPolicy::takenBackQuietly_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("quietly");
    QTest::newRow("bare pty") << BarePty() << false;
    QTest::newRow("bare pty, another number") << BarePty(17) << false;
    // Must be judged like /dev/pts/1048579, which is the same node once the doubled slash and the
    // dot are dropped.
    QTest::newRow("bare pty, untidy spelling") << BarePty(3, "/dev//pts/./") << false;
    QTest::newRow("the pty multiplexer's neighbour") << "/dev/pts/ptmx" << true;
    QTest::newRow("serial device") << "/dev/ttyS0" << true;
    QTest::newRow("USB adapter") << "/dev/ttyUSB0" << true;
    QTest::newRow("by-id name") << "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0" << true;
    QTest::newRow("link of the simulator") << "/tmp/lumacor-sim/com1" << true;
    // The folder counts at the start of the path, not somewhere inside it.
    QTest::newRow("link named like a pty elsewhere") << BarePty(3, "/tmp/dev/pts/") << true;
    QTest::newRow("Windows port") << "COM1" << true;
}

void TestReopenPolicy::takenBackQuietly() {
    QFETCH(QString, device);
    QFETCH(bool, quietly);
    QCOMPARE(MayReopenQuietly(device), quietly);
    QCOMPARE(IsBarePseudoTerminal(device), !quietly);
}

void TestReopenPolicy::adviceOnlyForAClosedBarePseudoTerminal() {
    const QString fault = QStringLiteral("串口 X 通讯中断：设备已断开");
    ComPorts ports;
    CMSComm comm(&ports);
    ports.SetDevice(1, BarePty());
    const QString advised = WithReopenAdvice(comm, fault);
    QVERIFY(advised.startsWith(fault + QLatin1Char('\n')));
    QVERIFY2(advised.contains(BarePty()), qPrintable(advised));
    QVERIFY2(advised.contains(QStringLiteral("按任一按钮")), qPrintable(advised));

    ports.SetDevice(1, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(WithReopenAdvice(comm, fault), fault);
}

void TestReopenPolicy::heldBarePseudoTerminalIsTriedAgainWhileItLasts() {
    auto pty = std::make_unique<test::PtyPair>();
    const QString name = pty->SlavePath();
    ComPorts ports;
    ports.SetDevice(1, name);
    CMSComm holder(&ports);
    CMSComm comm(&ports);
    const auto ignore = [](const QString&) {};
    OpenSerialPort(holder, QStringLiteral("1200,m,8,1"), ignore);
    QVERIFY_THROWS_EXCEPTION(SerialError,
                             OpenSerialPort(comm, QStringLiteral("1200,m,8,1"), ignore));
    // Held, the terminal was there: the name may be tried again, and no advice is given.
    QVERIFY(MayReopenQuietly(comm));
    QCOMPARE(WithReopenAdvice(comm, QStringLiteral("x")), QStringLiteral("x"));

    // The terminal goes (its far end closes). Its number is not given to the next terminal
    // while the port keeps its watch, and the name is not tried again.
    holder.SetPortOpen(false);
    pty.reset();
    test::PtyPair next;
    qInfo("held: %s; the next: %s", qPrintable(name), qPrintable(next.SlavePath()));
    QVERIFY(next.SlavePath() != name);
    QVERIFY(!MayReopenQuietly(comm));
    QVERIFY(WithReopenAdvice(comm, QStringLiteral("x")).contains(QStringLiteral("按任一按钮")));
}

QTEST_GUILESS_MAIN(TestReopenPolicy)
#include "test_reopen_policy.moc"
