#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "sim/panel_simulator.h"

using namespace lumacor;
using namespace std::chrono_literals;

namespace {

QProcessEnvironment Headless() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

}  // namespace

// The lumacor program as scripts and tools drive it.
class TestProgram : public QObject {
    Q_OBJECT

  private slots:
    void helpAndVersionNeedNoDisplay();
    void badArgumentsExitWithUsage();
    void tracesThePollsOfTheGivenPortAndEndsOnSigterm();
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

    program.start(QStringLiteral(LUMACOR_BINARY), {QStringLiteral("--help")});
    QVERIFY(program.waitForFinished(5000));
    const QByteArray help = program.readAllStandardOutput();
    for (const char* option : {"--port", "--demo", "--list-ports", "--trace"}) {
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
    QVERIFY(panel.WaitForRequests(2, 5s));
    QTRY_VERIFY_WITH_TIMEOUT(panel.Counters().replies >= 2, 3000);
    QTest::qWait(300);  // let the second reply arrive and be traced

    const auto log = panel.RequestLog();
    QCOMPARE(log[0].frame[1], std::uint8_t{0x03});
    QCOMPARE(log[1].frame[1], std::uint8_t{0x02});

    program.terminate();  // SIGTERM
    QVERIFY(program.waitForFinished(3000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    const QString trace = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(trace.contains(QStringLiteral("TX %1 8 bytes: 01 03 00 00 00 22 C5 D3").arg(device)),
             qPrintable(trace));
    QVERIFY(trace.contains(QStringLiteral("TX %1 8 bytes: 01 02 01 00 00 10 78 3A").arg(device)));
    QVERIFY(trace.contains(QStringLiteral("-- 39 bytes: measurement reply, CRC ok")));
    QVERIFY(trace.contains(QStringLiteral("-- 21 bytes: status reply, CRC ok")));
    QVERIFY(trace.contains(QStringLiteral(" RX %1 ").arg(device)));
    // Each line begins with the milliseconds since start.
    const QStringList lines = trace.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression shape(QStringLiteral("^\\s*\\d+ ms (TX|RX|--) "));
    int traced = 0;
    for (const QString& line : lines) {
        traced += shape.match(line).hasMatch() ? 1 : 0;
    }
    QVERIFY(traced >= 4);
}

QTEST_GUILESS_MAIN(TestProgram)
#include "test_program.moc"
