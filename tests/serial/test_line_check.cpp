/*
 * Compares the settings asked of a serial line with those its termios holds. One test makes up
 * termios values in memory and counts the differences found, so it touches no device. The other
 * opens a pseudo-terminal through OpenSerialPort and shows that a real difference there still
 * raises no warning.
 */
#include <termios.h>

#include <QTest>

#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/line_check.h"
#include "serial/port_operations.h"
#include "support/pty_pair.h"

using namespace lumacor;

namespace {

termios Line(speed_t speed, tcflag_t parityFlags) {
    termios line{};
    cfmakeraw(&line);
    // Assigned whole, so no flag set before it survives. The speeds must follow, since Linux keeps
    // them in c_cflag too and this line would wipe them.
    line.c_cflag = CS8 | CREAD | CLOCAL | parityFlags;
    cfsetispeed(&line, speed);
    cfsetospeed(&line, speed);
    return line;
}

}  // namespace

class TestLineCheck : public QObject {
    Q_OBJECT

  private slots:
    void mismatches_data();
    void mismatches();
    void pseudoTerminalIsNeverReported();
};

void TestLineCheck::mismatches_data() {
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("parityFlags");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("expected");

    // Mark parity takes all three flags: without CMSPAR the same pair means odd parity, which a
    // later row uses as a mismatch.
    const int mark = PARENB | PARODD | CMSPAR;
    QTest::newRow("mark parity and speed taken") << int(B1200) << mark << "1200,m,8,1" << 0;
    QTest::newRow("parity ignored by the driver") << int(B1200) << 0 << "1200,m,8,1" << 1;
    QTest::newRow("odd parity instead of mark")
        << int(B1200) << int(PARENB | PARODD) << "1200,m,8,1" << 1;
    QTest::newRow("speed ignored") << int(B9600) << mark << "1200,m,8,1" << 1;
    // Two faults, counted separately: 9600 set where 2400 was asked, and no parity where mark was
    // asked.
    QTest::newRow("neither taken") << int(B9600) << 0 << "2400,m,8,1" << 2;
    QTest::newRow("no parity asked and none set") << int(B9600) << 0 << "9600,n,8,1" << 0;
}

void TestLineCheck::mismatches() {
    QFETCH(int, speed);
    QFETCH(int, parityFlags);
    QFETCH(QString, settings);
    QFETCH(int, expected);
    const QStringList found = LineSettingsMismatches(Line(speed_t(speed), tcflag_t(parityFlags)),
                                                     ParseLineSettings(settings));
    QCOMPARE(found.size(), expected);
}

void TestLineCheck::pseudoTerminalIsNeverReported() {
    lumacor::test::PtyPair pty;
    ComPorts ports;
    ports.SetDevice(1, pty.SlavePath());
    CMSComm comm(&ports);
    QStringList messages;
    OpenSerialPort(comm, QStringLiteral("1200,m,8,1"),
                   [&](const QString& text) { messages << text; });
    QVERIFY(IsPseudoTerminal(comm.NativeHandle()));
    // The kernel drops the parity bit on a pty, so the driver really does differ here...
    termios line{};
    QCOMPARE(tcgetattr(int(comm.NativeHandle()), &line), 0);
    QVERIFY(!LineSettingsMismatches(line, ParseLineSettings(comm.Settings())).isEmpty());
    // ...and yet no warning, since a pty is no serial line.
    QVERIFY(DescribeLineSettingsMismatch(comm.NativeHandle(), comm.Device(),
                                         ParseLineSettings(comm.Settings()))
                .isEmpty());
    // Collected while the port was being opened, so the opening itself must have kept quiet as
    // well.
    QVERIFY(messages.isEmpty());
}

QTEST_GUILESS_MAIN(TestLineCheck)
#include "test_line_check.moc"
