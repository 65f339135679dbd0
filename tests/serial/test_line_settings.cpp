/*
 * Covers the text form of line settings and the names behind port numbers. The texts
 * LineSettingsText hands out are fed back through ParseLineSettings, next to hand-written good and
 * malformed ones; bad input must end in a SerialError. The last test follows one port number
 * through the ComPorts table to the device CMSComm reports. No port is opened.
 */
#include <QTest>

#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/line_settings.h"
#include "serial/serial_error.h"

using namespace lumacor;

class TestLineSettings : public QObject {
    Q_OBJECT

  private slots:
    void tableTexts();
    void parses_data();
    void parses();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void comPortMapping();
};

void TestLineSettings::tableTexts() {
    QCOMPARE(LineSettingsText(0), QStringLiteral("1200,m,8,1"));
    QCOMPARE(LineSettingsText(3), QStringLiteral("9600,m,8,1"));
    // The table holds indexes 0 to 3, so 4 is the first one past its end and must throw.
    QVERIFY_THROWS_EXCEPTION(SerialError, LineSettingsText(4));
}

void TestLineSettings::parses_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    // Speeds double from row to row: 1200 << 0 is 1200 and 1200 << 3 is 9600.
    for (int index = 0; index < 4; ++index) {
        const QString text = LineSettingsText(index);
        QTest::newRow(qPrintable(text)) << text << (1200 << index) << int(QSerialPort::MarkParity)
                                        << 8 << int(QSerialPort::OneStop);
    }
    // The parity letter is taken in capitals too, and 7 data bits with 2 stop bits show that these
    // fields are really read.
    QTest::newRow("9600,N,7,2") << "9600,N,7,2" << 9600 << int(QSerialPort::NoParity) << 7
                                << int(QSerialPort::TwoStop);
    QTest::newRow("19200,e,8,1.5") << "19200,e,8,1.5" << 19200 << int(QSerialPort::EvenParity) << 8
                                   << int(QSerialPort::OneAndHalfStop);
}

void TestLineSettings::parses() {
    QFETCH(QString, text);
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    const LineSettings settings = ParseLineSettings(text);
    QCOMPARE(settings.baudRate, baud);
    QCOMPARE(int(settings.parity), parity);
    QCOMPARE(int(settings.dataBits), dataBits);
    QCOMPARE(int(settings.stopBits), stopBits);
}

void TestLineSettings::rejectsMalformed_data() {
    QTest::addColumn<QString>("text");
    // The faults range from missing fields through an unknown parity letter, a speed that is no
    // number or is negative, 9 data bits and 3 stop bits to a fifth field.
    for (const char* text : {"", "9600", "9600,m,8", "9600,x,8,1", "fast,m,8,1", "9600,m,9,1",
                             "9600,m,8,3", "-1200,m,8,1", "9600,m,8,1,1"}) {
        QTest::newRow(text) << QString::fromLatin1(text);
    }
}

void TestLineSettings::rejectsMalformed() {
    QFETCH(QString, text);
    try {
        ParseLineSettings(text);
        QFAIL("accepted a malformed text");
    } catch (const SerialError& error) {
        // The description has to quote the rejected text.
        QVERIFY(error.Description().contains(text));
    }
}

void TestLineSettings::comPortMapping() {
#ifdef Q_OS_WIN
    const QString platformCom1 = QStringLiteral("COM1");
#else
    const QString platformCom1 = QStringLiteral("/dev/ttyS0");
#endif
    ComPorts ports;
    QCOMPARE(ports.Device(1), platformCom1);
    ports.SetDevice(1, QStringLiteral("/dev/ttyUSB3"));
    QCOMPARE(ports.Device(1), QStringLiteral("/dev/ttyUSB3"));
    // A CMSComm whose port number was not set looks up port 1.
    QCOMPARE(CMSComm(&ports).Device(), QStringLiteral("/dev/ttyUSB3"));
    QVERIFY(ports.Device(2) != QStringLiteral("/dev/ttyUSB3"));
    // A null name takes the entry away, so port 1 falls back to the platform's name.
    ports.SetDevice(1, QString());
    QCOMPARE(ports.Device(1), platformCom1);
    // A port given no table opens the platform's own name.
    QCOMPARE(CMSComm().Device(), platformCom1);
}

QTEST_APPLESS_MAIN(TestLineSettings)
#include "test_line_settings.moc"
