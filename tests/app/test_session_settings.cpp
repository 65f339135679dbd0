/*
 * Checks the session's initial settings and the two parsers that turn text into values: the unit
 * address and the command line. The conversions are called directly, with no device or running
 * program, and mostly take their cases from tables in the matching _data slots. Address text is
 * read as a leading integer and cut down to one byte, while the integer parser by itself also
 * reports overflow and missing digits.
 */
#include <QTest>

#include "app/command_line.h"
#include "panel/session_settings.h"

using namespace lumacor;

class TestSessionSettings : public QObject {
    Q_OBJECT

  private slots:
    void initialValues();
    void addressFromText_data();
    void addressFromText();
    void leadingIntegerOverflow();
    void commandLine_data();
    void commandLine();
};

void TestSessionSettings::initialValues() {
    const SessionSettings settings;
    QCOMPARE(settings.address, std::uint8_t{1});
    QCOMPARE(settings.addressText, std::string("1"));
    QCOMPARE(settings.baudIndex, 0);
    QCOMPARE(settings.acSupplyMode, AcSupplyMode::Line1);
    QCOMPARE(settings.batteryGroupIndex, 0);
    // The setting is a position in a list and not a number of cells: index 1 stands for 18 cells.
    QCOMPARE(settings.cellCountIndex, 1);
    QCOMPARE(CellCountForIndex(settings.cellCountIndex), 18);
}

void TestSessionSettings::addressFromText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address");
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("255") << "255" << 255;
    // Only the low byte is kept: 300 - 256 is 44, 999 - 3 * 256 is 231, and -5 + 256 is 251.
    QTest::newRow("256 wraps to 0") << "256" << 0;
    QTest::newRow("300 wraps to 44") << "300" << 44;
    QTest::newRow("999 wraps to 231") << "999" << 231;
    QTest::newRow("empty gives 0") << "" << 0;
    QTest::newRow("-5 gives 251") << "-5" << 251;
    QTest::newRow("007 gives 7") << "007" << 7;
    // Reading skips the blanks and stops at the first character that is no digit, so the 4 after
    // the x is lost and the result is 12, not 124.
    QTest::newRow("leading blanks, trailing junk") << "  12x4" << 12;
}

void TestSessionSettings::addressFromText() {
    QFETCH(QString, text);
    QFETCH(int, address);
    QCOMPARE(int(AddressFromText(text.toStdString())), address);
}

void TestSessionSettings::leadingIntegerOverflow() {
    // Overflow is judged by the range of a 32-bit int, although the value is held in a wider type.
    // The negative side reaches one further, so -2147483648 still fits.
    QVERIFY(!ParseLeadingInteger("2147483647").overflow);
    QVERIFY(ParseLeadingInteger("2147483648").overflow);
    QVERIFY(!ParseLeadingInteger("-2147483648").overflow);
    QVERIFY(ParseLeadingInteger("-2147483649").overflow);
    // Forty digits exceed 64 bits as well, so the overflow must be noticed while the digits are
    // being read.
    QVERIFY(ParseLeadingInteger(std::string(40, '9')).overflow);
    // Text without digits also gives the value 0, so only hasDigits tells "abc" from "0".
    QVERIFY(!ParseLeadingInteger("abc").hasDigits);
    QCOMPARE(ParseLeadingInteger("abc").value, 0LL);
}

void TestSessionSettings::commandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    // In rows that expect an error, the port and demo columns are mere fillers and are not
    // compared.
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("demo");
    using Action = CommandLine::Action;
    QTest::newRow("nothing") << QStringList{"lumacor"} << int(Action::kRun) << "" << false;
    QTest::newRow("port") << QStringList{"lumacor", "--port", "/dev/ttyUSB0"} << int(Action::kRun)
                          << "/dev/ttyUSB0" << false;
    QTest::newRow("demo") << QStringList{"lumacor", "--demo"} << int(Action::kRun) << "" << true;
    QTest::newRow("help") << QStringList{"lumacor", "--help"} << int(Action::kShowHelp) << ""
                          << false;
    QTest::newRow("version") << QStringList{"lumacor", "--version"} << int(Action::kShowVersion)
                             << "" << false;
    QTest::newRow("list ports") << QStringList{"lumacor", "--list-ports"} << int(Action::kListPorts)
                                << "" << false;
    QTest::newRow("port without device")
        << QStringList{"lumacor", "--port"} << int(Action::kError) << "" << false;
    QTest::newRow("unknown option")
        << QStringList{"lumacor", "--fast"} << int(Action::kError) << "" << false;
    QTest::newRow("stray argument")
        << QStringList{"lumacor", "COM2"} << int(Action::kError) << "" << false;
    QTest::newRow("port and demo") << QStringList{"lumacor", "--demo", "--port", "/dev/x"}
                                   << int(Action::kError) << "" << false;
    // Setup accepts a PostgreSQL address with a plain schema name. The two rows after it show a
    // file path and a schema containing a semicolon being refused.
    QTest::newRow("history setup")
        << QStringList{"lumacor", "--history-setup", "postgresql://dba@db/plant?schema=dc"}
        << int(Action::kHistorySetup) << "" << false;
    QTest::newRow("history setup of a file")
        << QStringList{"lumacor", "--history-setup", "/tmp/x.sqlite"} << int(Action::kError) << ""
        << false;
    QTest::newRow("history setup with a bad schema")
        << QStringList{"lumacor", "--history-setup", "postgresql://dba@db/plant?schema=a;b"}
        << int(Action::kError) << "" << false;
}

void TestSessionSettings::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, port);
    QFETCH(bool, demo);
    const CommandLine parsed = ParseCommandLine(arguments);
    QCOMPARE(int(parsed.action), action);
    if (parsed.action != CommandLine::Action::kError) {
        QCOMPARE(parsed.port, port);
        QCOMPARE(parsed.demo, demo);
    } else {
        // A refusal must carry a text, or the user would not learn what was wrong.
        QVERIFY(!parsed.text.isEmpty());
    }
}

// No application object is created, so parsing a command line has to work before one exists.
QTEST_APPLESS_MAIN(TestSessionSettings)
#include "test_session_settings.moc"
