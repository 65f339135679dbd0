// The sub-windows on a serial device server, each over raw TCP and RFC 2217 through ser2net
// and over the simulator's own listening socket, at the panel's 1200 bit/s: each must do
// exactly what it does on a local port (the frames, their order and pauses, what the unit
// then holds or shows), with no box. At 1200 bit/s a window's wait for a quiet line is
// 32 ms, so its first reads come once the connection is up and nothing has come yet.

#include <QLineEdit>
#include <QTest>
#include <memory>

#include "integration/ser2net_server.h"
#include "platform/message_box.h"
#include "resources/resource_ids.h"
#include "serial/com_ports.h"
#include "sim/panel_simulator.h"
#include "sim/tcp_bridge.h"
#include "support/hex.h"
#include "windows/battery_dialog.h"
#include "windows/remote_control_dialog.h"
#include "windows/setpoint_dialog.h"

using namespace lumacor;
using namespace std::chrono_literals;
using lumacor::test::Ser2net;
using lumacor::test::ToHex;

namespace {

// Picks which server stands between the window and the simulated unit. The first two values run
// ser2net in front of the panel's link, while kSimulatorListener uses a TcpBridge instead, which
// is why the tests call REQUIRE_SER2NET() for the other two alone.
enum class Route { kSer2netTcp, kSer2netRfc2217, kSimulatorListener };

// The panel's line: 1200 bit/s, mark parity, what a window opens with by default.
constexpr int kPanelBaudIndex = 0;

// The unit at its link, reached over `route`, COM1 naming the server's URL, a recorder for the
// boxes. Everything is stopped with it.
struct NetworkUnit {
    // Options(directory) runs in the initialiser list, so directory has to be constructed before
    // panel; the order of the member declarations below ensures that.
    explicit NetworkUnit(Route route) : panel(Options(directory)) {
        panel.EditModel([](PanelModel& model) {
            // Cell n of group 1 reads 100 + n tenths of a volt, of group 2 120 + n.
            for (std::size_t i = 0; i < kCellsPerReply; ++i) {
                // The index starts at 0 and cell numbers at 1, so index 0 gets 101 and cell 1
                // should read 10.1 in group 1 and 12.1 in group 2. Different values per group
                // reveal a window that reads the wrong one.
                model.Cells(BatteryGroup::kGroup1)[i] = static_cast<std::uint8_t>(101 + i);
                model.Cells(BatteryGroup::kGroup2)[i] = static_cast<std::uint8_t>(121 + i);
            }
        });
        panel.Start();
        if (route == Route::kSimulatorListener) {
            // Port 0 leaves the choice of a free port to the system, so the URL is asked for after
            // Start() and not before.
            bridge = std::make_unique<TcpBridge>("127.0.0.1", 0, panel.LinkPath());
            bridge->Start();
            url = QString::fromStdString(bridge->Url());
            started = true;
        } else {
            server =
                std::make_unique<Ser2net>(route == Route::kSer2netTcp ? Ser2net::Accepter::kRawTcp
                                                                      : Ser2net::Accepter::kRfc2217,
                                          QString::fromStdString(panel.LinkPath()));
            // The result is kept rather than checked here, because a constructor cannot end a Qt
            // test. Each test verifies started first and prints Output() if the server did not
            // come up.
            started = server->Start();
            url = server->Url();
        }
        ports.SetDevice(1, url);
    }
    // Server or bridge goes first and the panel last, as both were given the panel's link to work
    // on. The temporary directory that holds the link is the first member, so it is removed after
    // everything else.
    ~NetworkUnit() {
        server.reset();
        if (bridge) {
            bridge->Stop();
        }
        panel.Stop();
    }

    // Static because it is called while the panel, and so the unit, is still under construction;
    // it may use nothing but the directory passed in.
    static SimulatorOptions Options(const QTemporaryDir& directory) {
        SimulatorOptions options;
        options.linkPath = directory.filePath(QStringLiteral("panel")).toStdString();
        // Counting 11 bits a character, 8 bytes take about 9 ms at this rate and about 73 ms at
        // 1200 bit/s.
        options.fixedBaud = 9600;  // replies in tens of milliseconds
        options.faults.answerDelay = 0ms;
        return options;
    }

    // Gives the logged requests as hex text in log order, so that one list comparison checks
    // content, order and the absence of extra frames.
    QStringList Frames() const {
        QStringList frames;
        for (const RequestRecord& record : panel.RequestLog()) {
            frames << ToHex(record.frame);
        }
        return frames;
    }

    // The pauses between the frames the unit received, in milliseconds.
    QList<long long> Gaps() const {
        // Two neighbouring frames make one pause, so n frames give n - 1 entries, and a log of
        // none or one gives an empty list. The cast drops fractions: 950.8 ms counts as 950.
        QList<long long> gaps;
        const std::vector<RequestRecord> log = panel.RequestLog();
        for (std::size_t i = 1; i < log.size(); ++i) {
            gaps << std::chrono::duration_cast<std::chrono::milliseconds>(log[i].received -
                                                                          log[i - 1].received)
                        .count();
        }
        return gaps;
    }

    // On the simulator's own listener there is no server process, hence the null check and the
    // empty text.
    QString Output() const { return server ? server->Output() : QString(); }

    // Declaration order matters here: members are built from top to bottom and destroyed in
    // reverse, so the directory outlives the panel.
    QTemporaryDir directory;
    platform::ScopedMessageBoxRecorder boxes;
    PanelSimulator panel;
    std::unique_ptr<Ser2net> server;
    std::unique_ptr<TcpBridge> bridge;
    QString url;
    ComPorts ports;
    bool started = false;
};

// The operator opens a window and, a moment later, presses a button.
constexpr int kOperatorPauseMs = 300;

}  // namespace

// Lets Route be a test data column that QFETCH can read. The macro specialises a Qt template, so
// it stands at global scope, after the unnamed namespace and before the first addColumn<Route>.
Q_DECLARE_METATYPE(Route)

class TestWindowsOverNetwork : public QObject {
    Q_OBJECT

  private slots:
    void setpointWindowWritesEverySetPoint_data();
    void setpointWindowWritesEverySetPoint();
    void remoteControlWindowSwitchesModuleAndGroup_data();
    void remoteControlWindowSwitchesModuleAndGroup();
    void batteryWindowsShowTheirCells_data();
    void batteryWindowsShowTheirCells();

  private:
    // Kept out of the slots section, since Qt Test would run a private slot of this form as a test
    // of its own.
    static void Routes();
};

void TestWindowsOverNetwork::Routes() {
    QTest::addColumn<Route>("route");
    QTest::newRow("tcp through ser2net") << Route::kSer2netTcp;
    QTest::newRow("rfc2217 through ser2net") << Route::kSer2netRfc2217;
    QTest::newRow("tcp to the simulator's listener") << Route::kSimulatorListener;
}

void TestWindowsOverNetwork::setpointWindowWritesEverySetPoint_data() {
    Routes();
}

void TestWindowsOverNetwork::setpointWindowWritesEverySetPoint() {
    QFETCH(Route, route);
    if (route != Route::kSimulatorListener) {
        REQUIRE_SER2NET();
    }
    NetworkUnit unit(route);
    QVERIFY2(unit.started, qPrintable(unit.Output()));
    // Declared after unit, so the dialog is destroyed before the ports it points to. The same
    // order is kept in the other tests.
    CSetpointDlg dialog({.ports = &unit.ports});
    // Address and rate are set before show(), because the connection is made as the window opens.
    dialog.SetAddress(1);
    dialog.SetBaudIndex(kPanelBaudIndex);
    dialog.show();
    // qWait keeps the event loop running, so the window can finish connecting during the pause.
    QTest::qWait(kOperatorPauseMs);
    dialog.ControlAs<QLineEdit>(ids::kControlBusVoltageEdit)->setText(QStringLiteral("235"));
    dialog.ControlAs<QLineEdit>(ids::kEqualiseVoltageEdit)->setText(QStringLiteral("260"));
    dialog.ControlAs<QLineEdit>(ids::kFloatVoltageEdit)->setText(QStringLiteral("245"));
    dialog.DeliverCommand(ids::kRefreshButton);

    QVERIFY2(unit.panel.WaitForRequests(3, 2s), qPrintable(unit.boxes.Texts().join('\n')));
    // The value sent is the voltage less 155: 235 V goes out as 0x50 (80), 260 V as 0x69 (105) and
    // 245 V as 0x5A (90). The third and fourth bytes select the set point, in the order control
    // bus, equalise, float.
    QCOMPARE(unit.Frames(), (QStringList{QStringLiteral("01 06 00 61 00 50 D8 28"),
                                         QStringLiteral("01 06 00 57 00 69 F8 34"),
                                         QStringLiteral("01 06 00 5D 00 5A 98 23")}));
    // The loop would pass on an empty list, but the comparison above has already established three
    // frames and therefore two pauses.
    for (const long long gap : unit.Gaps()) {
        QVERIFY2(gap >= 950, qPrintable(QStringLiteral("frames %1 ms apart").arg(gap)));
    }
    QCOMPARE(unit.panel.Model().SetPointVolts(SetPoint::kControlBusVoltage), 235);
    QCOMPARE(unit.panel.Model().SetPointVolts(SetPoint::kEqualiseVoltage), 260);
    QCOMPARE(unit.panel.Model().SetPointVolts(SetPoint::kFloatVoltage), 245);
    // One connection, made as the window opened, as a local port is opened once.
    QCOMPARE(dialog.Port().OpeningAttempts(), 1);
    QVERIFY2(unit.boxes.Boxes().isEmpty(), qPrintable(unit.boxes.Texts().join('\n')));
}

void TestWindowsOverNetwork::remoteControlWindowSwitchesModuleAndGroup_data() {
    Routes();
}

void TestWindowsOverNetwork::remoteControlWindowSwitchesModuleAndGroup() {
    QFETCH(Route, route);
    if (route != Route::kSimulatorListener) {
        REQUIRE_SER2NET();
    }
    NetworkUnit unit(route);
    QVERIFY2(unit.started, qPrintable(unit.Output()));
    // Start from the opposite of what the window will send, so that the checks at the end can
    // succeed only if both frames took effect.
    unit.panel.EditModel([](PanelModel& model) {
        model.SetModuleOn(1, false);
        model.SetEqualising(BatteryGroup::kGroup1, true);
    });
    CRemoteCtrlDlg dialog({.ports = &unit.ports});
    dialog.SetAddress(1);
    dialog.SetBaudIndex(kPanelBaudIndex);
    dialog.show();
    QTest::qWait(kOperatorPauseMs);
    dialog.DeliverCommand(ids::kRefreshButton);

    QVERIFY2(unit.panel.WaitForRequests(2, 2s), qPrintable(unit.boxes.Texts().join('\n')));
    // FF 00 switches on and 00 00 switches off: the first frame turns module 1 on, the second ends
    // equalising of group 1.
    QCOMPARE(unit.Frames(), (QStringList{QStringLiteral("01 0F 00 01 FF 00 45 FB"),
                                         QStringLiteral("01 0F 00 10 00 00 54 0E")}));
    QVERIFY2(unit.Gaps().at(0) >= 950, qPrintable(QString::number(unit.Gaps().at(0))));
    QVERIFY(unit.panel.Model().ModuleOn(1));
    QVERIFY(!unit.panel.Model().Equalising(BatteryGroup::kGroup1));
    QCOMPARE(dialog.Port().OpeningAttempts(), 1);
    QVERIFY2(unit.boxes.Boxes().isEmpty(), qPrintable(unit.boxes.Texts().join('\n')));
}

void TestWindowsOverNetwork::batteryWindowsShowTheirCells_data() {
    // Builds its own columns instead of calling Routes(), because each route is crossed with both
    // groups: 3 routes by 2 groups give 6 rows.
    QTest::addColumn<Route>("route");
    QTest::addColumn<int>("group");
    // std::pair deduces const char* for the names, so literals of different lengths still share
    // one type, as the braced list needs, and fit the %s below.
    for (const auto& [name, route] :
         {std::pair{"tcp through ser2net", Route::kSer2netTcp},
          std::pair{"rfc2217 through ser2net", Route::kSer2netRfc2217},
          std::pair{"tcp to the simulator's listener", Route::kSimulatorListener}}) {
        for (const int group : {1, 2}) {
            QTest::addRow("battery %d, %s", group, name) << route << group;
        }
    }
}

void TestWindowsOverNetwork::batteryWindowsShowTheirCells() {
    QFETCH(Route, route);
    QFETCH(int, group);
    if (route != Route::kSimulatorListener) {
        REQUIRE_SER2NET();
    }
    NetworkUnit unit(route);
    QVERIFY2(unit.started, qPrintable(unit.Output()));
    std::unique_ptr<CBatteryDlg> dialog;
    if (group == 1) {
        dialog = std::make_unique<CBattery1Dlg>(WindowContext{.ports = &unit.ports});
    } else {
        dialog = std::make_unique<CBattery2Dlg>(WindowContext{.ports = &unit.ports});
    }
    dialog->SetCellCountIndex(1);  // 18 cells
    dialog->SetAddress(1);
    dialog->SetBaudIndex(kPanelBaudIndex);
    dialog->show();

    // No button is pressed here: showing the window is enough to start the read. Waiting for the
    // last of the 18 cells avoids checking a display that is still blank.
    QTRY_VERIFY2_WITH_TIMEOUT(!dialog->CellText(18).isEmpty(),
                              qPrintable(unit.boxes.Texts().join('\n')), 3000);
    for (int cell = 1; cell <= 18; ++cell) {
        // Integer arithmetic mirrors the values set in NetworkUnit: cell 7 gives 107, shown as
        // "10.7", in group 1 and 127, shown as "12.7", in group 2.
        const int tenths = (group == 1 ? 100 : 120) + cell;
        QCOMPARE(dialog->CellText(cell), QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10));
    }
    QCOMPARE(dialog->CellText(19), QString());
    // The groups differ in the second byte, 04 against 05. Both requests carry 00 13, which is 19,
    // although the window is set to 18 cells; the check above makes sure the extra one stays
    // blank.
    QCOMPARE(unit.Frames(), QStringList{group == 1 ? QStringLiteral("01 04 00 00 00 13 B1 C7")
                                                   : QStringLiteral("01 05 00 00 00 13 8C 07")});
    QCOMPARE(dialog->Port().OpeningAttempts(), 1);
    QVERIFY2(unit.boxes.Boxes().isEmpty(), qPrintable(unit.boxes.Texts().join('\n')));
}

QTEST_MAIN(TestWindowsOverNetwork)
#include "test_windows_over_network.moc"
