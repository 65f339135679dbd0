#include <QTemporaryDir>
#include <QTest>

#include "serial/cms_comm.h"
#include "serial/com_port.h"
#include "serial/reopen_policy.h"

using namespace lumacor;

class TestReopenPolicy : public QObject {
    Q_OBJECT

  private slots:
    void takenBackQuietly_data();
    void takenBackQuietly();
    void adviceOnlyForAClosedBarePseudoTerminal();
};

// The names below are only classified and put into texts: no port is opened, so whatever
// terminal holds such a number on the machine is never touched.
void TestReopenPolicy::takenBackQuietly_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("quietly");
    QTest::newRow("bare pty") << "/dev/pts/3" << false;
    QTest::newRow("bare pty, two digits") << "/dev/pts/17" << false;
    QTest::newRow("bare pty, untidy spelling") << "/dev//pts/./3" << false;
    QTest::newRow("the pty multiplexer's neighbour") << "/dev/pts/ptmx" << true;
    QTest::newRow("serial device") << "/dev/ttyS0" << true;
    QTest::newRow("USB adapter") << "/dev/ttyUSB0" << true;
    QTest::newRow("by-id name") << "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00-port0" << true;
    QTest::newRow("link of the simulator") << "/tmp/lumacor-sim/com1" << true;
    QTest::newRow("link named like a pty elsewhere") << "/tmp/dev/pts/3" << true;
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
    CMSComm comm;
    SetComPortDevice(1, QStringLiteral("/dev/pts/3"));
    const QString advised = WithReopenAdvice(comm, fault);
    QVERIFY(advised.startsWith(fault + QLatin1Char('\n')));
    QVERIFY2(advised.contains(QStringLiteral("/dev/pts/3")), qPrintable(advised));
    QVERIFY2(advised.contains(QStringLiteral("按任一按钮")), qPrintable(advised));

    SetComPortDevice(1, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(WithReopenAdvice(comm, fault), fault);
    SetComPortDevice(1, QString());
}

QTEST_GUILESS_MAIN(TestReopenPolicy)
#include "test_reopen_policy.moc"
