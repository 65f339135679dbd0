// The main window on a serial device server: ser2net on the loopback interface bridging the
// simulated unit's pseudo-terminal, once with a raw TCP accepter and once with telnet and
// RFC 2217. What goes over the network must reach the unit byte for byte, the line settings
// must reach its device, and a server that dies and comes back must cost one box.

#include <QComboBox>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>
#include <memory>

#include "app/monitor_dialog.h"
#include "app/settings_dialog.h"
#include "integration/ser2net_server.h"
#include "panel/measurement_decoder.h"
#include "panel/status_decoder.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "protocol/requests.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/line_settings.h"
#include "serial/network_transport.h"
#include "serial/port_operations.h"
#include "sim/panel_simulator.h"
#include "support/hex.h"
#include "support/modal.h"
#include "windows/battery_dialog.h"

using namespace lumacor;
using namespace std::chrono_literals;
using lumacor::test::Ser2net;
using lumacor::test::ToHex;
using lumacor::test::WhenModalOpens;
using Clock = std::chrono::steady_clock;
using Accepter = Ser2net::Accepter;

Q_DECLARE_METATYPE(Ser2net::Accepter)

namespace {

constexpr int kTickMs = CMonitorDlg::kPollPeriodMs;

// The unit at its link, ser2net in front of it, the program's COM1 named by the server's URL, a
// recorder for the boxes, and the main window on demand. ser2net is stopped with it, whatever
// happened.
struct ServedLine {
    explicit ServedLine(Accepter accepter, std::uint8_t address = 1,
                        const QString& serverLine = Ser2net::kPanelLine)
        : panel(Options(directory, address)),
          server(accepter, QString::fromStdString(panel.LinkPath()), serverLine) {
        panel.Start();
        ports.SetDevice(1, server.Url());
    }
    ~ServedLine() {
        window.reset();
        server.Kill();
        panel.Stop();
    }

    static SimulatorOptions Options(const QTemporaryDir& directory, std::uint8_t address) {
        SimulatorOptions options;
        options.address = address;
        options.linkPath = directory.filePath(QStringLiteral("panel")).toStdString();
        options.fixedBaud = 9600;  // replies in tens of milliseconds, whatever the line is set to
        options.faults.answerDelay = 0ms;
        return options;
    }

    CMonitorDlg& Open() {
        window = std::make_unique<CMonitorDlg>(WindowContext{.ports = &ports});
        window->show();
        return *window;
    }

    void StopTicks() {
        window->KillTimer(CMonitorDlg::kMeasurementTimer);
        window->KillTimer(CMonitorDlg::kStatusTimer);
    }

    // One poll by hand: the tick, the timers stopped again, and the unit's whole reply in the
    // window's buffer. The connection is made in the background, so the first may need a retry.
    bool PollByHand(int timerId) {
        const std::size_t length = timerId == CMonitorDlg::kMeasurementTimer
                                       ? kMeasurementReplyLength
                                       : kStatusReplyLength;
        const std::uint64_t repliesBefore = panel.Counters().replies;
        window->DeliverTimer(timerId);
        StopTicks();
        return QTest::qWaitFor([&] { return panel.Counters().replies > repliesBefore; }, 3000) &&
               QTest::qWaitFor([&] { return window->Buffer().ReceivedCount() >= length; }, 2000) &&
               window->Buffer().ReceivedCount() == length;
    }

    // The reply the unit has just sent for a poll of `timerId`, as built from its model.
    std::vector<std::uint8_t> LastReply(int timerId) const {
        const PanelModel model = panel.Model();
        return timerId == CMonitorDlg::kMeasurementTimer ? model.MeasurementReply(panel.Address())
                                                         : model.StatusReply(panel.Address());
    }

    QTemporaryDir directory;
    platform::ScopedMessageBoxRecorder boxes;
    PanelSimulator panel;
    Ser2net server;
    ComPorts ports;
    std::unique_ptr<CMonitorDlg> window;
};

// Chooses a bit rate (index into the settings' list) and an address in the settings dialog.
void ChangeSettings(CMonitorDlg& window, int baudIndex, const QString& address) {
    WhenModalOpens<CSettingsDlg>([=](CSettingsDlg* dialog) {
        dialog->ControlAs<QComboBox>(ids::kBaudList)->setCurrentIndex(baudIndex);
        dialog->SetControlText(ids::kAddressEdit, address);
        dialog->DeliverCommand(ids::kOk);
    });
    window.DeliverCommand(ids::kSettingsButton);
}

bool LineIs(const PanelSimulator& panel, int baudRate) {
    const std::optional<PanelSimulator::LineSeen> line = panel.Line();
    return line && line->baudRate == baudRate && line->markParity;
}

QString LineText(const PanelSimulator& panel) {
    const std::optional<PanelSimulator::LineSeen> line = panel.Line();
    return line ? QStringLiteral("%1 bit/s, mark parity %2")
                      .arg(line->baudRate)
                      .arg(line->markParity ? "set" : "not set")
                : QStringLiteral("no device");
}

long long Ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

class TestDeviceServer : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void pollsThroughServerByteForByte_data();
    void pollsThroughServerByteForByte();
    void rfc2217SetsTheLineOnEveryChange();
    void rawTcpReportsBitRateChangeOnce();
    void batteryWindowTakesTheServerInTurn_data();
    void batteryWindowTakesTheServerInTurn();
    void serverKilledAndRestarted_data();
    void serverKilledAndRestarted();
    void refusedAtStartThenServerComes();
    void serverWithoutItsDeviceCostsOneBox_data();
    void serverWithoutItsDeviceCostsOneBox();
    void connectionTimesOutWithoutFreezing();
    void unconfirmedLineSaidOnce();
    void programOnListeningSimulator();
    void listPortsNamesServersByUrl();
};

void TestDeviceServer::initTestCase() {
    platform::RegisterStrings(StringTableEntries());
}

void TestDeviceServer::pollsThroughServerByteForByte_data() {
    QTest::addColumn<Accepter>("accepter");
    QTest::newRow("tcp") << Accepter::kRawTcp;
    QTest::newRow("telnet(rfc2217)") << Accepter::kRfc2217;
}

void TestDeviceServer::pollsThroughServerByteForByte() {
    REQUIRE_SER2NET();
    QFETCH(Accepter, accepter);
    ServedLine line(accepter);
    QVERIFY(line.server.Start());
    // Bytes 0xFF in the reply, which telnet must carry as IAC IAC and give back as one byte.
    line.panel.EditModel([](PanelModel& model) { model.Measurements().temperature = 0xFFFF; });
    CMonitorDlg& window = line.Open();
    line.StopTicks();
    for (int timerId : {CMonitorDlg::kMeasurementTimer, CMonitorDlg::kStatusTimer,
                        CMonitorDlg::kMeasurementTimer}) {
        line.panel.ClearRequestLog();
        QVERIFY2(line.PollByHand(timerId), qPrintable(line.server.Output()));
        const std::vector<RequestRecord> log = line.panel.RequestLog();
        QCOMPARE(log.size(), std::size_t{1});
        const RequestFrame sent =
            timerId == CMonitorDlg::kMeasurementTimer ? MeasurementRequest(1) : StatusRequest(1);
        QCOMPARE(ToHex(log.front().frame), ToHex(sent));
        QCOMPARE(ToHex(window.Buffer().Bytes()), ToHex(line.LastReply(timerId)));
    }
    for (const FieldText& field : DecodeMeasurementReply(
             line.LastReply(CMonitorDlg::kMeasurementTimer), window.Settings())) {
        QCOMPARE(window.ControlText(field.controlId), QString::fromStdString(field.text));
    }
    QVERIFY2(line.boxes.Boxes().isEmpty(), qPrintable(line.boxes.Texts().join('\n')));
}

void TestDeviceServer::rfc2217SetsTheLineOnEveryChange() {
    REQUIRE_SER2NET();
    // The server's own configuration says 19200 without parity, so that only what the program
    // asks for can bring the device to 1200 mark.
    ServedLine line(Accepter::kRfc2217, 255, QStringLiteral("19200n81"));
    QVERIFY(line.server.Start());
    CMonitorDlg& window = line.Open();
    QTRY_VERIFY2_WITH_TIMEOUT(LineIs(line.panel, 1200), qPrintable(LineText(line.panel)), 3000);

    ChangeSettings(window, 3, QStringLiteral("255"));
    QTRY_VERIFY2_WITH_TIMEOUT(LineIs(line.panel, 9600), qPrintable(LineText(line.panel)), 3000);
    line.StopTicks();
    // Address 255 puts IAC into the request itself.
    line.panel.ClearRequestLog();
    QVERIFY2(line.PollByHand(CMonitorDlg::kStatusTimer), qPrintable(line.server.Output()));
    QCOMPARE(ToHex(line.panel.RequestLog().front().frame), ToHex(StatusRequest(255)));
    QCOMPARE(ToHex(window.Buffer().Bytes()), ToHex(line.LastReply(CMonitorDlg::kStatusTimer)));

    ChangeSettings(window, 1, QStringLiteral("255"));
    QTRY_VERIFY2_WITH_TIMEOUT(LineIs(line.panel, 2400), qPrintable(LineText(line.panel)), 3000);
    // ser2net confirms bit rate and mark parity, so there is nothing to warn about.
    QTest::qWait(NetworkTransport::kConfirmTimeoutMs + 200);
    QVERIFY2(line.boxes.Boxes().isEmpty(), qPrintable(line.boxes.Texts().join('\n')));

    // New settings on a port that stays open go to the server at once as well.
    line.window.reset();
    CMSComm comm(&line.ports);
    OpenSerialPort(comm, LineSettingsText(0), [](const QString&) {});
    QTRY_VERIFY2_WITH_TIMEOUT(LineIs(line.panel, 1200), qPrintable(LineText(line.panel)), 3000);
    comm.SetSettings(LineSettingsText(2));
    QTRY_VERIFY2_WITH_TIMEOUT(LineIs(line.panel, 4800), qPrintable(LineText(line.panel)), 3000);
}

void TestDeviceServer::rawTcpReportsBitRateChangeOnce() {
    REQUIRE_SER2NET();
    ServedLine line(Accepter::kRawTcp);
    QVERIFY(line.server.Start());
    CMonitorDlg& window = line.Open();
    line.StopTicks();
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer));
    QVERIFY(line.boxes.Boxes().isEmpty());

    ChangeSettings(window, 3, QStringLiteral("1"));
    QCOMPARE(line.boxes.Boxes().size(), 1);
    const platform::RecordedMessageBox box = line.boxes.Boxes().first();
    qInfo("%s", qPrintable(box.text));
    QCOMPARE(box.icon, platform::MessageIcon::kExclamation);
    QVERIFY2(box.text.contains(line.server.Url()) && box.text.contains(QStringLiteral("9600")),
             qPrintable(box.text));
    // The server's configuration still holds the line, and polling goes on.
    line.StopTicks();
    QVERIFY(line.PollByHand(CMonitorDlg::kStatusTimer));
    QVERIFY2(LineIs(line.panel, 1200), qPrintable(LineText(line.panel)));

    ChangeSettings(window, 2, QStringLiteral("1"));
    line.StopTicks();
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer));
    QCOMPARE(line.boxes.Boxes().size(), 1);
}

void TestDeviceServer::batteryWindowTakesTheServerInTurn_data() {
    pollsThroughServerByteForByte_data();
}

void TestDeviceServer::batteryWindowTakesTheServerInTurn() {
    REQUIRE_SER2NET();
    // Each window makes its own connection as it opens its port; the server hands the line
    // over from the main window's connection to the battery window's and back.
    QFETCH(Accepter, accepter);
    ServedLine line(accepter);
    QVERIFY(line.server.Start());
    CMonitorDlg& window = line.Open();
    line.StopTicks();
    QVERIFY(line.PollByHand(CMonitorDlg::kMeasurementTimer));
    QStringList cells;
    WhenModalOpens<CBattery1Dlg>([&](CBattery1Dlg* dialog) {
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->CellText(18).isEmpty(), 3000);
        for (int n = 1; n <= 18; ++n) {
            cells << dialog->CellText(n);
        }
        dialog->DeliverCommand(ids::kOk);
    });
    window.DeliverCommand(ids::kBattery1Button);
    QCOMPARE(cells.size(), 18);
    QVERIFY(!cells.contains(QString()));
    line.StopTicks();
    QVERIFY2(line.PollByHand(CMonitorDlg::kStatusTimer), qPrintable(line.server.Output()));
    QVERIFY2(line.boxes.Boxes().isEmpty(), qPrintable(line.boxes.Texts().join('\n')));
}

void TestDeviceServer::serverKilledAndRestarted_data() {
    pollsThroughServerByteForByte_data();
}

void TestDeviceServer::serverKilledAndRestarted() {
    REQUIRE_SER2NET();
    QFETCH(Accepter, accepter);
    ServedLine line(accepter);
    QVERIFY(line.server.Start());
    CMonitorDlg& window = line.Open();
    QTRY_VERIFY_WITH_TIMEOUT(!window.ControlText(ids::kAmbientTemperature).isEmpty(), 4000);
    QVERIFY(line.boxes.Boxes().isEmpty());

    // How long the window's own loop ever stands still from here on.
    QTimer heartbeat;
    Clock::time_point lastBeat = Clock::now();
    long long longestStallMs = 0;
    connect(&heartbeat, &QTimer::timeout, this, [&] {
        const Clock::time_point now = Clock::now();
        longestStallMs = std::max(longestStallMs, Ms(now - lastBeat));
        lastBeat = now;
    });
    heartbeat.start(10);

    // Killed just after a request reached the unit, while the window waits for the reply.
    const std::size_t requests = line.panel.RequestLog().size();
    QTRY_VERIFY_WITH_TIMEOUT(line.panel.RequestLog().size() > requests, 2000);
    line.server.Kill();
    QTRY_COMPARE_WITH_TIMEOUT(line.boxes.Boxes().size(), 1, 3000);
    const platform::RecordedMessageBox box = line.boxes.Boxes().first();
    qInfo("%s", qPrintable(box.text));
    QCOMPARE(box.icon, platform::MessageIcon::kStop);
    QVERIFY2(box.text.contains(line.server.Url()), qPrintable(box.text));

    // Refused at every tick meanwhile, quietly.
    QTest::qWait(3 * kTickMs);
    QCOMPARE(line.boxes.Boxes().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(window.ShowsStaleValues(), 2 * kTickMs);

    line.panel.ClearRequestLog();
    const Clock::time_point restarted = Clock::now();
    QVERIFY(line.server.Start());
    QTRY_VERIFY_WITH_TIMEOUT(!line.panel.RequestLog().empty(), 3 * kTickMs);
    const long long resumedAfter = Ms(line.panel.RequestLog().front().received - restarted);
    qInfo("first request %lld ms after the server was back; longest stall of the window %lld ms",
          resumedAfter, longestStallMs);
    QVERIFY2(resumedAfter <= 2 * kTickMs + 100, qPrintable(QString::number(resumedAfter)));
    QTRY_VERIFY_WITH_TIMEOUT(!window.ShowsStaleValues(), 3 * kTickMs);
    // Back in its rhythm: the next polls a tick apart.
    QTRY_VERIFY_WITH_TIMEOUT(line.panel.RequestLog().size() >= 3, 3 * kTickMs);
    const std::vector<RequestRecord> log = line.panel.RequestLog();
    for (std::size_t i = 1; i < log.size(); ++i) {
        const long long gap = Ms(log[i].received - log[i - 1].received);
        QVERIFY2(gap >= kTickMs - 50 && gap <= kTickMs + 100, qPrintable(QString::number(gap)));
    }
    QVERIFY2(longestStallMs < 200, qPrintable(QString::number(longestStallMs)));
    QCOMPARE(line.boxes.Boxes().size(), 1);
}

void TestDeviceServer::refusedAtStartThenServerComes() {
    REQUIRE_SER2NET();
    ServedLine line(Accepter::kRawTcp);
    CMonitorDlg& window = line.Open();
    QTRY_COMPARE_WITH_TIMEOUT(line.boxes.Boxes().size(), 1, 3000);
    const platform::RecordedMessageBox box = line.boxes.Boxes().first();
    qInfo("%s", qPrintable(box.text));
    QCOMPARE(box.icon, platform::MessageIcon::kStop);
    QVERIFY2(box.text.contains(line.server.Url()) && box.text.contains(QStringLiteral("拒绝")),
             qPrintable(box.text));
    QTest::qWait(2 * kTickMs);
    QCOMPARE(line.boxes.Boxes().size(), 1);

    QVERIFY(line.server.Start());
    QTRY_VERIFY_WITH_TIMEOUT(!window.ControlText(ids::kAmbientTemperature).isEmpty(), 3 * kTickMs);
    QCOMPARE(line.boxes.Boxes().size(), 1);
}

void TestDeviceServer::serverWithoutItsDeviceCostsOneBox_data() {
    pollsThroughServerByteForByte_data();
}

void TestDeviceServer::serverWithoutItsDeviceCostsOneBox() {
    REQUIRE_SER2NET();
    // ser2net accepts every connection, finds its device missing, says so and closes: at
    // every tick's retry.
    QFETCH(Accepter, accepter);
    QTemporaryDir directory;
    const QString devicePath = directory.filePath(QStringLiteral("panel"));
    Ser2net server(accepter, devicePath);
    QVERIFY(server.Start());
    platform::ScopedMessageBoxRecorder boxes;
    ComPorts ports;
    ports.SetDevice(1, server.Url());
    CMonitorDlg window({.ports = &ports});
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Boxes().size(), 1, 3000);
    const platform::RecordedMessageBox box = boxes.Boxes().first();
    qInfo("%s", qPrintable(box.text));
    QCOMPARE(box.icon, platform::MessageIcon::kStop);
    QVERIFY2(box.text.contains(server.Url()) && box.text.contains(QStringLiteral("服务器说")) &&
                 box.text.contains(QStringLiteral("Device open failure")),
             qPrintable(box.text));
    QTest::qWait(5 * kTickMs);
    QCOMPARE(boxes.Boxes().size(), 1);

    // The device comes: the next tick's connection finds it, without another box.
    SimulatorOptions options = ServedLine::Options(directory, 1);
    options.linkPath = devicePath.toStdString();
    PanelSimulator panel(options);
    panel.Start();
    QTRY_VERIFY_WITH_TIMEOUT(!window.ControlText(ids::kAmbientTemperature).isEmpty(), 3 * kTickMs);
    QCOMPARE(boxes.Boxes().size(), 1);
    // And a loss once the line has held is a new fault, with a box of its own.
    QTest::qWait(NetworkTransport::kSettledMs);
    server.Kill();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.Boxes().size(), 2, 3000);
    panel.Stop();
}

void TestDeviceServer::connectionTimesOutWithoutFreezing() {
    // A server whose queue of connections is full: new ones are neither accepted nor refused.
    const int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto cleanup = qScopeGuard([full] { close(full); });
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(bind(full, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(full, 0) == 0);
    QVERIFY(getsockname(full, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(ntohs(address.sin_port));
    QTcpSocket filler;
    filler.connectToHost(QStringLiteral("127.0.0.1"), ntohs(address.sin_port));
    QVERIFY(filler.waitForConnected(2000));

    platform::ScopedMessageBoxRecorder boxes;
    ComPorts ports;
    ports.SetDevice(1, url);
    Clock::time_point lastBeat = Clock::now();
    long long longestStallMs = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, this, [&] {
        longestStallMs = std::max(longestStallMs, Ms(Clock::now() - lastBeat));
        lastBeat = Clock::now();
    });
    heartbeat.start(10);
    const Clock::time_point opened = Clock::now();
    {
        CMonitorDlg window({.ports = &ports});
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.Boxes().size(), 1,
                                  NetworkTransport::kConnectTimeoutMs + 1500);
        const long long afterMs = Ms(Clock::now() - opened);
        const platform::RecordedMessageBox box = boxes.Boxes().first();
        qInfo("%s after %lld ms; longest stall of the window %lld ms", qPrintable(box.text),
              afterMs, longestStallMs);
        QCOMPARE(box.icon, platform::MessageIcon::kStop);
        QVERIFY2(box.text.contains(url), qPrintable(box.text));
        QVERIFY2(afterMs >= NetworkTransport::kConnectTimeoutMs - 100,
                 qPrintable(QString::number(afterMs)));
        QVERIFY2(longestStallMs < 200, qPrintable(QString::number(longestStallMs)));
        // The retries time out as well, quietly.
        QTest::qWait(NetworkTransport::kConnectTimeoutMs + 2 * kTickMs);
        QCOMPARE(boxes.Boxes().size(), 1);
    }
}

void TestDeviceServer::unconfirmedLineSaidOnce() {
    REQUIRE_SER2NET();
    // rfc2217:// pointed at a raw accepter: nobody answers the option, the line settings are
    // never confirmed. Said once, however often the port is opened again.
    ServedLine line(Accepter::kRawTcp);
    QVERIFY(line.server.Start());
    QString url = line.server.Url();
    url.replace(QStringLiteral("tcp://"), QStringLiteral("rfc2217://"));
    line.ports.SetDevice(1, url);
    CMonitorDlg& window = line.Open();
    QTRY_COMPARE_WITH_TIMEOUT(line.boxes.Boxes().size(), 1,
                              NetworkTransport::kConfirmTimeoutMs + 1000);
    const platform::RecordedMessageBox box = line.boxes.Boxes().first();
    qInfo("%s", qPrintable(box.text));
    QCOMPARE(box.icon, platform::MessageIcon::kExclamation);
    QVERIFY2(box.text.contains(url), qPrintable(box.text));
    ChangeSettings(window, 3, QStringLiteral("1"));
    QTest::qWait(NetworkTransport::kConfirmTimeoutMs + 300);
    QCOMPARE(line.boxes.Boxes().size(), 1);
}

void TestDeviceServer::programOnListeningSimulator() {
    // The program itself on the unit behind the simulator's own listening socket: no server.
    QProcess simulator;
    simulator.start(QStringLiteral(LUMACOR_SIM_BINARY),
                    {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                     QStringLiteral("--baud"), QStringLiteral("9600")});
    QVERIFY(simulator.waitForStarted(5000));
    QVERIFY(QTest::qWaitFor([&] { return simulator.canReadLine(); }, 5000));
    const QString url = QString::fromLocal8Bit(simulator.readLine()).trimmed();
    QVERIFY2(url.startsWith(QStringLiteral("tcp://127.0.0.1:")), qPrintable(url));

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMACOR_BINARY),
                  {QStringLiteral("--port"), url, QStringLiteral("--trace")});
    QVERIFY(program.waitForStarted(5000));
    QString trace;
    const bool polled = QTest::qWaitFor(
        [&] {
            trace += QString::fromUtf8(program.readAllStandardError());
            return trace.contains(QStringLiteral("measurement reply, CRC ok")) &&
                   trace.contains(QStringLiteral("status reply, CRC ok"));
        },
        5000);
    program.terminate();
    program.waitForFinished(3000);
    simulator.terminate();
    simulator.waitForFinished(3000);
    QVERIFY2(polled, qPrintable(trace));
    QVERIFY2(trace.contains(QStringLiteral("TX %1 8 bytes: 01 03 00 00 00 22 C5 D3").arg(url)),
             qPrintable(trace));
}

void TestDeviceServer::listPortsNamesServersByUrl() {
    QProcess program;
    program.start(QStringLiteral(LUMACOR_BINARY), {QStringLiteral("--list-ports")});
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitCode(), 0);
    const QByteArray text = program.readAllStandardOutput();
    QVERIFY2(text.contains("tcp://HOST:PORT") && text.contains("rfc2217://HOST:PORT"),
             text.constData());
}

QTEST_MAIN(TestDeviceServer)
#include "test_device_server.moc"
