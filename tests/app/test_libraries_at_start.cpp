#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "sim/panel_simulator.h"
#include "sim/tcp_bridge.h"

using namespace lumacor;
using namespace std::chrono_literals;

namespace {

// The libraries a network port or the Modbus server brings in, with the modules that link
// them.
const QStringList kNetworkLibraries = {
    QStringLiteral("libQt6Network"), QStringLiteral("libgssapi_krb5"), QStringLiteral("libproxy")};

// What no run maps at start, whatever its port: printing comes with the first print.
const QStringList kNeverAtStart = {QStringLiteral("libQt6PrintSupport"),
                                   QStringLiteral("lumacor-report-printing")};

QByteArray MapsOf(const QProcess& program) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(program.processId()));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

quint16 FreePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

}  // namespace

// A run of the monitor maps what its port and options use, and no more: Qt Network, and the
// Kerberos and proxy libraries it needs, come with a network port or the Modbus server, in
// the module that uses them, never with a local port alone; printing with none of them.
class TestLibrariesAtStart : public QObject {
    Q_OBJECT

  private slots:
    void networkLibrariesOnlyWhenUsed_data() {
        QTest::addColumn<QString>("route");  // "local" or "tcp": how the unit is reached
        QTest::addColumn<bool>("modbusServer");
        QTest::addColumn<QStringList>("modules");  // mapped; empty: no network library either
        QTest::newRow("local port") << "local" << false << QStringList{};
        QTest::newRow("tcp:// port") << "tcp" << false << QStringList{"lumacor-network"};
        QTest::newRow("local port, Modbus server")
            << "local" << true << QStringList{"lumacor-modbus-server"};
    }

    void networkLibrariesOnlyWhenUsed() {
#ifndef Q_OS_LINUX
        QSKIP("the mapped libraries are read from /proc");
#else
        QFETCH(QString, route);
        QFETCH(bool, modbusServer);
        QFETCH(QStringList, modules);
        const QTemporaryDir folder;
        SimulatorOptions options;
        options.faults.answerDelay = 0ms;
        // A name for the unit's device, which the TCP bridge opens for each client.
        options.linkPath = folder.filePath(QStringLiteral("panel")).toStdString();
        PanelSimulator panel(options);
        panel.Start();
        std::unique_ptr<TcpBridge> bridge;
        QString device = QString::fromStdString(panel.DevicePath());
        if (route == QLatin1String("tcp")) {
            bridge = std::make_unique<TcpBridge>("127.0.0.1", 0, panel.LinkPath());
            bridge->Start();
            device = QString::fromStdString(bridge->Url());
        }
        QStringList arguments = {QStringLiteral("--port"), device, QStringLiteral("--no-history")};
        if (modbusServer) {
            const quint16 port = FreePort();
            QVERIFY(port != 0);
            arguments << QStringLiteral("--modbus-server")
                      << QStringLiteral("127.0.0.1:%1").arg(port);
        }
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(LUMACOR_BINARY), arguments);
        QVERIFY(program.waitForStarted(5000));
        // Polling: the port is open and the server started.
        QVERIFY(panel.WaitForRequests(2, 10s));
        const QByteArray maps = MapsOf(program);
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
        QVERIFY(!maps.isEmpty());
        for (const QString& module :
             {QStringLiteral("lumacor-network"), QStringLiteral("lumacor-modbus-server")}) {
            QVERIFY2(maps.contains(module.toLatin1()) == modules.contains(module),
                     qPrintable(module));
        }
        for (const QString& library : kNeverAtStart) {
            QVERIFY2(!maps.contains(library.toLatin1()), qPrintable(library));
        }
        for (const QString& library : kNetworkLibraries) {
            QVERIFY2(maps.contains(library.toLatin1()) == !modules.isEmpty(), qPrintable(library));
        }
#endif
    }
};

QTEST_GUILESS_MAIN(TestLibrariesAtStart)
#include "test_libraries_at_start.moc"
