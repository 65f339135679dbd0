/*
 * Runs the built program as a child process and judges it from outside: by its exit status, its
 * output, the requests a simulated panel receives, the parity bits left on the line and the files
 * it writes. A test first prepares the environment, starts the program, waits for a sign of
 * progress from the simulator or from standard error, and then ends it with a signal or lets it
 * exit by itself. The expected exit codes are 0 after a signal or a request for information, 2 for
 * refused arguments and 3 for an unusable display. The tests share no state: simulators, folders
 * and processes are local to each.
 */
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "app/command_line.h"
#include "sim/panel_simulator.h"

using namespace lumacor;
using namespace std::chrono_literals;

namespace {

// Copies the inherited environment and overrides only the platform, so that library paths and the
// like still reach the child. Qt's offscreen plug-in needs no display server.
QProcessEnvironment Headless() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

// The parity bits the line holds now, read through a descriptor of its own.
tcflag_t ParityBitsOf(const QString& device) {
    // Terminal settings belong to the device and not to the descriptor, so this second opening
    // sees what the monitor set. O_NOCTTY keeps the device from becoming the test's controlling
    // terminal, and O_NONBLOCK keeps the open from waiting for a carrier.
    const int line = ::open(qPrintable(device), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios settings{};
    const bool read = line >= 0 && ::tcgetattr(line, &settings) == 0;
    if (line >= 0) {
        ::close(line);
    }
    // All bits set means that the read failed. No masked value can equal that, so a failed read
    // fails a comparison with zero instead of passing for a line without parity.
    return read ? settings.c_cflag & (PARENB | PARODD | CMSPAR) : ~tcflag_t{0};
}

}  // namespace

// The lumacor program as scripts and tools drive it.
class TestProgram : public QObject {
    Q_OBJECT

  private slots:
    void helpAndVersionNeedNoDisplay();
    void badArgumentsExitWithUsage();
    void emptyPortIsRefusedBeforeAnythingOpens_data();
    void emptyPortIsRefusedBeforeAnythingOpens();
    void tracesThePollsOfTheGivenPortAndEndsOnSigterm();
    void pollsALineAKilledMonitorLeftAndEndsOnSighup_data();
    void pollsALineAKilledMonitorLeftAndEndsOnSighup();
    void demoNeverWritesTheOperatorsRecord_data();
    void demoNeverWritesTheOperatorsRecord();
    void unusableDisplayEndsWithAMessageAndNoCore_data();
    void unusableDisplayEndsWithAMessageAndNoCore();
};

void TestProgram::helpAndVersionNeedNoDisplay() {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMACOR_BINARY), {QStringLiteral("--version")});
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitCode(), 0);
    QVERIFY(program.readAllStandardOutput().startsWith("lumacor 1."));

    // The same QProcess can start again because its first run has finished, and it keeps the
    // environment without the two display variables.
    program.start(QStringLiteral(LUMACOR_BINARY), {QStringLiteral("--help")});
    QVERIFY(program.waitForFinished(5000));
    const QByteArray help = program.readAllStandardOutput();
    for (const char* option : {"--port", "--demo", "--list-ports", "--trace", "--modbus-server",
                               "--modbus-allow"}) {
        QVERIFY2(help.contains(option), option);
    }
}

void TestProgram::badArgumentsExitWithUsage() {
    QProcess program;
    program.start(QStringLiteral(LUMACOR_BINARY), {QStringLiteral("--port")});
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitCode(), 2);
    QVERIFY(program.readAllStandardError().contains("--port"));
}

// Covers the empty name as an argument of its own, joined with an equals sign, and as a mere
// blank. The last row puts a usable name first, so a check of the first value alone would let the
// empty one through.
void TestProgram::emptyPortIsRefusedBeforeAnythingOpens_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("--port \"\"") << QStringList{QStringLiteral("--port"), QString()};
    QTest::newRow("--port=") << QStringList{QStringLiteral("--port=")};
    QTest::newRow("--port \" \"") << QStringList{QStringLiteral("--port"), QStringLiteral(" ")};
    QTest::newRow("empty after a name")
        << QStringList{QStringLiteral("--port=/dev/null"), QStringLiteral("--port=")};
}

void TestProgram::emptyPortIsRefusedBeforeAnythingOpens() {
    QFETCH(QStringList, arguments);
    // An empty name used to fall back to COM1. The program is run only once its parser refuses
    // the name, so that this test can never be the one that opens the default device.
    const CommandLine parsed = ParseCommandLine(QStringList{QStringLiteral("lumacor")} + arguments);
    if (parsed.action != CommandLine::Action::kError) {
        QFAIL(qPrintable(
            QStringLiteral("accepted; COM1 would be %1")
                .arg(parsed.port.isEmpty() ? QStringLiteral("the default device") : parsed.port)));
    }

    // Reached only when the parser refused the name, since QFAIL returns from the test. The parser
    // was given the program's name as its first element; QProcess supplies that itself and takes
    // the arguments alone.
    QProcess program;
    program.setProcessEnvironment(Headless());
    program.start(QStringLiteral(LUMACOR_BINARY), arguments);
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    // Both streams are compared whole, so one extra line, such as a message from an opening that
    // should not have happened, fails the test.
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()),
             QStringLiteral("--port needs a device name, and the one given is empty; nothing was "
                            "opened.\n"));
}

void TestProgram::tracesThePollsOfTheGivenPortAndEndsOnSigterm() {
    SimulatorOptions options;
    options.faults.answerDelay = 0ms;
    PanelSimulator panel(options);
    panel.Start();
    const QString device = QString::fromStdString(panel.DevicePath());

    QProcess program;
    program.setProcessEnvironment(Headless());
    program.start(QStringLiteral(LUMACOR_BINARY),
                  {QStringLiteral("--port"), device, QStringLiteral("--trace")});
    QVERIFY(program.waitForStarted(5000));
    // Two requests make one round of measurement and status. Requests are counted when they reach
    // the simulator, so the replies are waited for separately, and so is the time the program
    // needs to read and trace them.
    QVERIFY(panel.WaitForRequests(2, 5s));
    QTRY_VERIFY_WITH_TIMEOUT(panel.Counters().replies >= 2, 3000);
    QTest::qWait(300);  // let the second reply arrive and be traced

    const auto log = panel.RequestLog();
    // The second byte of a Modbus frame is its function code: the measurement is asked for with 3
    // and the status with 2, in that order.
    QCOMPARE(log[0].frame[1], std::uint8_t{0x03});
    QCOMPARE(log[1].frame[1], std::uint8_t{0x02});

    program.terminate();  // SIGTERM
    QVERIFY(program.waitForFinished(3000));
    // A process that SIGTERM kills by default is reported as CrashExit, so a normal exit with 0
    // shows that the program caught the signal and closed down by itself.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    const QString trace = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(trace.contains(QStringLiteral("TX %1 8 bytes: 01 03 00 00 00 22 C5 D3").arg(device)),
             qPrintable(trace));
    QVERIFY(trace.contains(QStringLiteral("TX %1 8 bytes: 01 02 01 00 00 10 78 3A").arg(device)));
    // The lengths follow from the requests above: 0x22 is 34, and with the five bytes of address,
    // function code, byte count and CRC the reply has 39; 0x10 is 16, which gives 21.
    QVERIFY(trace.contains(QStringLiteral("-- 39 bytes: measurement reply, CRC ok")));
    QVERIFY(trace.contains(QStringLiteral("-- 21 bytes: status reply, CRC ok")));
    QVERIFY(trace.contains(QStringLiteral(" RX %1 ").arg(device)));
    // Each line begins with the milliseconds since start.
    const QStringList lines = trace.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression shape(QStringLiteral("^\\s*\\d+ ms (TX|RX|--) "));
    // Lines of another shape are passed over and do not fail the test. Two requests and two judged
    // replies already make the four lines required, before the received bytes are counted.
    int traced = 0;
    for (const QString& line : lines) {
        traced += shape.match(line).hasMatch() ? 1 : 0;
    }
    QVERIFY(traced >= 4);
}

void TestProgram::pollsALineAKilledMonitorLeftAndEndsOnSighup_data() {
    QTest::addColumn<bool>("link");
    QTest::newRow("the pty itself") << false;
    QTest::newRow("through a link") << true;
}

void TestProgram::pollsALineAKilledMonitorLeftAndEndsOnSighup() {
    QFETCH(bool, link);
    // Declared before the simulator and so destroyed after it: the folder is still there while the
    // simulator that has its link in it shuts down.
    QTemporaryDir directory;
    SimulatorOptions options;
    options.faults.answerDelay = 0ms;
    if (link) {
        options.linkPath = directory.filePath(QStringLiteral("com1")).toStdString();
    }
    PanelSimulator panel(options);
    panel.Start();
    const QString device = QString::fromStdString(link ? panel.LinkPath() : panel.DevicePath());
    const QStringList arguments{QStringLiteral("--port"), device, QStringLiteral("--no-history")};

    QProcess killed;
    killed.setProcessEnvironment(Headless());
    killed.start(QStringLiteral(LUMACOR_BINARY), arguments);
    // The first request proves that the line is open and set up. Killed any earlier, the program
    // might leave no changed settings to test.
    QVERIFY(panel.WaitForRequests(1, 5s));
    killed.kill();  // SIGKILL: the line stays as it was set up
    QVERIFY(killed.waitForFinished(3000));
    // The pty dropped PARENB and kept the rest; asked for mark parity again at the same speed,
    // it used to refuse every later opening ("Invalid argument").
    QCOMPARE(ParityBitsOf(device), tcflag_t(PARODD | CMSPAR));

    // A killed holder leaves nothing that keeps the next monitor of its user from the line (a
    // terminal's exclusive mode used to: "设备已被另一个程序占用" for ever): its first poll
    // comes as from any start, a second after it.
    panel.ClearRequestLog();
    QProcess program;
    program.setProcessEnvironment(Headless());
    program.start(QStringLiteral(LUMACOR_BINARY), arguments);
    QVERIFY(program.waitForStarted(5000));
    QVERIFY2(panel.WaitForRequests(1, 2500ms), program.readAllStandardError().constData());
    QVERIFY(panel.WaitForRequests(2, 5s));
    QTRY_VERIFY_WITH_TIMEOUT(panel.Counters().replies >= 2, 3000);

    // The terminal that started it closes: it ends as on SIGTERM, and puts the line back.
    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), SIGHUP), 0);
    QVERIFY(program.waitForFinished(3000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // Zero, and not the two bits this run found on opening: what the killed monitor left must not
    // be restored as if it were the line's own state.
    QCOMPARE(ParityBitsOf(device), tcflag_t{0});
}

void TestProgram::demoNeverWritesTheOperatorsRecord_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("recorded");
    QTest::newRow("the usual record") << QStringList{} << true;
    // The record's path depends on a temporary folder that does not exist yet, so the row holds a
    // placeholder that the test replaces.
    QTest::newRow("the usual record named") << QStringList{"--history", "<default>"} << true;
    QTest::newRow("no record") << QStringList{"--no-history"} << false;
}

// The demo's simulated replies went into the operator's record, and a later export printed them
// as the panel's own.
void TestProgram::demoNeverWritesTheOperatorsRecord() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, recorded);
    QTemporaryDir home;
    const QString folder = home.filePath(QStringLiteral("data/lumacor"));
    const QString usual = folder + QStringLiteral("/history.sqlite");
    const QString demo = folder + QStringLiteral("/demo.sqlite");
    arguments.replaceInStrings(QStringLiteral("<default>"), usual);
    QProcessEnvironment environment = Headless();
    environment.insert(QStringLiteral("HOME"), home.path());
    // Moves the program's data folder into the temporary home, so the user's own record is out of
    // reach and both file names are known beforehand.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMACOR_BINARY),
                  QStringList{QStringLiteral("--demo")} + arguments);
    QString said;
    // Each read empties the process's buffer, and the macro evaluates its expression repeatedly,
    // so the pieces are appended until a full line is there.
    QTRY_VERIFY_WITH_TIMEOUT(
        (said += QString::fromLocal8Bit(program.readAllStandardError())).contains(u'\n'), 5000);
    QTest::qWait(2500);  // a measurement and a status reply
    program.terminate();
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitCode(), 0);
    // Holds for every row, even the one that names the usual record explicitly.
    QVERIFY(!QFileInfo::exists(usual));
    if (!recorded) {
        QVERIFY2(said.contains(QStringLiteral("演示模式，模拟面板的数据不记录")), qPrintable(said));
        QVERIFY(!QFileInfo::exists(demo));
        return;
    }
    QVERIFY2(said.contains(QStringLiteral("演示模式，模拟面板的数据记录在 %1").arg(demo)),
             qPrintable(said));
    {
        // The connection and the query live in a block of their own because Qt wants no user of a
        // connection left when removeDatabase is called.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("demo"));
        db.setDatabaseName(demo);
        QVERIFY(db.open());
        QSqlQuery query(QStringLiteral("SELECT count(*) FROM measurement"), db);
        QVERIFY(query.next());
        QVERIFY(query.value(0).toInt() >= 1);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("demo"));
}

void TestProgram::unusableDisplayEndsWithAMessageAndNoCore_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("named");
    // An empty display or platform leaves that variable unset. The last column is the part of the
    // message that must name the setting at fault.
    QTest::newRow("no X server there") << ":4321" << QString() << "“:4321”（DISPLAY）";
    QTest::newRow("no display at all") << QString() << QString() << "DISPLAY 和 WAYLAND_DISPLAY";
    QTest::newRow("no such platform") << QString() << "nowhere"
                                      << "“nowhere”（QT_QPA_PLATFORM）";
}

// Qt's platform plug-in aborted the program (status 134, a core) with advice to reinstall it.
void TestProgram::unusableDisplayEndsWithAMessageAndNoCore() {
    QFETCH(QString, display);
    QFETCH(QString, platform);
    QFETCH(QString, named);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing all three variables first makes the outcome depend on the row and not on the
    // desktop the tests run under.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    if (!platform.isEmpty()) {
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    // The home folder is not redirected here, so the option keeps this run away from the user's
    // record.
    program.start(QStringLiteral(LUMACOR_BINARY), {QStringLiteral("--no-history")});
    QVERIFY(program.waitForFinished(10000));
    const QString error = QString::fromLocal8Bit(program.readAllStandardError());
    // An abort would show as CrashExit; code 3 also tells this failure from the 2 of refused
    // arguments.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 3);
    QVERIFY2(error.startsWith(QStringLiteral("lumacor：")), qPrintable(error));
    QVERIFY2(error.contains(named), qPrintable(error));
    QVERIFY(error.contains(QStringLiteral("xvfb-run lumacor --demo")));
    QVERIFY(error.contains(QStringLiteral("QT_QPA_PLATFORM=offscreen")));
    QVERIFY(!error.contains(QStringLiteral("Reinstalling")));
}

// Creates a QCoreApplication, enough for the event processing of the waits, so the test itself
// needs no display.
QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
