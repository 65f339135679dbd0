/*
 * Exercises the alarm path from end to end: a simulated panel on a pty sets a status bit or falls
 * silent, a monitor polls it, and the resulting desktop notifications reach a service run by the
 * test on a private D-Bus daemon. Some tests build a CMonitorDlg in this process and add the
 * notification outlet by hand; others launch the built program with QProcess. The daemon and the
 * service object are shared by the whole run, so tests that count notifications start the service
 * themselves, and cleanup() stops it and empties its lists.
 */
#include <signal.h>

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "alarms/alarm_annunciation.h"
#include "alarms/desktop_alarm_outlets.h"
#include "app/command_line.h"
#include "app/monitor_dialog.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "serial/com_ports.h"
#include "sim/panel_simulator.h"
#include "support/notification_service.h"
#include "support/private_session_bus.h"

using namespace lumacor;
using namespace std::chrono_literals;
using lumacor::test::NotificationService;
using lumacor::test::NotifyCall;
using lumacor::test::PrivateSessionBus;

namespace {

// A status reply with the control-bus over-voltage bit, or with nothing set.
std::vector<std::uint8_t> StatusReply(bool alarm) {
    // Every other byte stays zero, so only this one alarm can be set. Byte 3 with mask 0x10 is the
    // alarm the tests look up under key 0x0310.
    std::vector<std::uint8_t> reply(kStatusReplyLength, 0);
    reply[3] = alarm ? 0x10 : 0x00;
    return reply;
}

}  // namespace

// The alarms of the main window and of the program, against the simulated unit on a pty, with
// the test's own notification service on a private session bus.
class TestAlarmMainWindow : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test finds these three by name: the first two run once around the whole run, cleanup()
    // after each test function and after each data row.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void raiseInTheMainWindowIsNotifiedWithinAPoll();
    void silentUnitIsCommunicationLostInTheMainWindow();
    void ctrlKAndTheSoundEntryOfTheMainWindow();
    void muteOnTheCommandLine();
    void theProgramNotifiesAndRunsQuietlyWithoutABus();
    void theProgramClosesItsNotificationsAtItsEnd_data();
    void theProgramClosesItsNotificationsAtItsEnd();
    void closingTheMainWindowClosesItsNotifications();

  private:
    // The bus is declared first because members are destroyed in reverse order: the service goes
    // before the daemon it was built on.
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<NotificationService> service_;
};

void TestAlarmMainWindow::initTestCase() {
    // A skip in initTestCase() skips every test of the class, including those that need no bus.
    if (!PrivateSessionBus::Installed()) {
        QSKIP("dbus-daemon is not installed (Debian: dbus-daemon)");
    }
    // QTEST_MAIN supplies main() here, so the string table is registered by hand before a window
    // is built.
    platform::RegisterStrings(StringTableEntries());
    bus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY2(!bus_->Address().isEmpty(), "dbus-daemon did not start");
    // Before anything opens the session bus, which is then this one for the whole run.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->Address().toUtf8());
    // The first sessionBus() call connects and later calls share that connection, so a failed
    // connection shows here rather than as missing notifications in the tests.
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    service_ = std::make_unique<NotificationService>(bus_->Address());
}

void TestAlarmMainWindow::cleanupTestCase() {
    service_.reset();
    bus_.reset();  // stops the daemon; a failed test gets here too
}

void TestAlarmMainWindow::cleanup() {
    if (service_) {
        // A program that ended closes its notifications on its way out; those calls are taken
        // here, not counted by the next test.
        QTest::qWait(300);
        // The tests compare absolute counts such as size() == 1, so the lists must be empty when
        // the next one calls Start().
        service_->Stop();
        service_->notifies.clear();
        service_->closed.clear();
    }
}

void TestAlarmMainWindow::raiseInTheMainWindowIsNotifiedWithinAPoll() {
    QVERIFY(service_->Start());
    PanelSimulator panel;
    panel.Start();
    ComPorts ports;
    // Port number 1 is pointed at the simulator's pty; this table is all the window is given to
    // find the unit.
    ports.SetDevice(1, QString::fromStdString(panel.DevicePath()));
    // Lives outside the window's block, so boxes shown while the window is being destroyed count
    // in the final check too.
    platform::ScopedMessageBoxRecorder boxes;
    {
        CMonitorDlg window({.ports = &ports});
        // Added before the first poll, so the outlet is in place when the alarm is raised.
        window.Alarms().AddOutlet(CreateNotificationOutlet(window.Alarms().Requests()));
        window.show();
        panel.EditModel([](PanelModel& model) { model.SetStatusBit(3, 0x10, true); });
        // The timer is delivered by hand, so the poll does not wait for its period; the bit is
        // already in the model, and the reply can carry it.
        window.DeliverTimer(CMonitorDlg::kStatusTimer);
        QTRY_VERIFY_WITH_TIMEOUT(window.InAlarms([](AlarmAnnunciation& alarms) {
            return alarms.States().StateOf(0x0310);
        }) == AlarmState::kUnacknowledged,
                                 3000);
        // This wait starts once the alarm is unacknowledged, so the notification has one poll
        // period from the raise, not from the request.
        QTRY_COMPARE_WITH_TIMEOUT(service_->notifies.size(), 1, CMonitorDlg::kPollPeriodMs);

        // A reference into the service's list: it is used only up to the next event-loop wait, in
        // which another notification could be appended.
        const NotifyCall& call = service_->notifies.first();
        QCOMPARE(call.summary, QStringLiteral("控母过压"));
        QVERIFY2(call.body.contains(QString::fromStdString(panel.DevicePath())),
                 qPrintable(call.body));
        QVERIFY2(call.body.contains(QStringLiteral("地址 1")), qPrintable(call.body));
        // Actions travel as a flat list of identifier and label pairs, so these two strings are
        // one button.
        QCOMPARE(call.actions,
                 (QStringList{QStringLiteral("acknowledge"), QStringLiteral("确认")}));
        const QVariant urgency = call.hints.value(QStringLiteral("urgency"));
        // The type is checked as well as the value, because urgency must go over the bus as a
        // byte. Value 2 is critical, and the timeout of 0 below means the notification does not
        // expire.
        QCOMPARE(urgency.metaType(), QMetaType::fromType<uchar>());
        QCOMPARE(urgency.value<uchar>(), uchar{2});
        QCOMPARE(call.timeout, 0);

        // The next status reply still has it: no second notification.
        window.DeliverTimer(CMonitorDlg::kStatusTimer);
        QVERIFY(panel.WaitForRequests(2, 2s));
        // A request is seen before its reply has been handled, so this gives an unwanted second
        // notification time to arrive before the count.
        QTest::qWait(300);
        QCOMPARE(service_->notifies.size(), 1);
        // The alarm list reads as it always did.
        QVERIFY(window.ControlText(ids::kAlarmList).startsWith(QStringLiteral("控母过压\r\n")));
    }
    QVERIFY(boxes.Boxes().isEmpty());
}

void TestAlarmMainWindow::silentUnitIsCommunicationLostInTheMainWindow() {
    QVERIFY(service_->Start());
    PanelSimulator panel;
    panel.Start();
    ComPorts ports;
    ports.SetDevice(1, QString::fromStdString(panel.DevicePath()));
    {
        CMonitorDlg window({.ports = &ports});
        window.Alarms().AddOutlet(CreateNotificationOutlet(window.Alarms().Requests()));
        window.show();
        // Polls by hand, each answered in full (unless silent) before the next.
        bool silence = false;
        // Both counters are read before the timer is delivered, so a quick answer is not missed.
        // The lambda sees later changes of silence by reference. A failing QVERIFY in it returns
        // from the lambda only; the test body runs on, already marked as failed.
        const auto poll = [&](int timer) {
            const std::size_t before = panel.RequestLog().size();
            const std::uint64_t replies = panel.Counters().replies;
            window.DeliverTimer(timer);
            QVERIFY(panel.WaitForRequests(before + 1, 2s));
            if (!silence) {
                QTRY_VERIFY(panel.Counters().replies > replies);
            }
            // The simulator's counter rises when it replies; the window still needs the event loop
            // to take the reply in.
            QTest::qWait(50);
        };
        poll(CMonitorDlg::kMeasurementTimer);
        poll(CMonitorDlg::kStatusTimer);
        QVERIFY(!window.InAlarms(
            [](AlarmAnnunciation& alarms) { return alarms.States().CommunicationLost(); }));
        SimulatorFaults silent;
        silent.silent = true;
        panel.SetFaults(silent);
        silence = true;
        // Measurement at i = 0 and 2, status at i = 1 and 3: each kind of poll goes unanswered
        // twice.
        for (int i = 0; i < 4; ++i) {
            poll(i % 2 == 0 ? CMonitorDlg::kMeasurementTimer : CMonitorDlg::kStatusTimer);
        }
        QVERIFY(window.ShowsStaleValues());
        QVERIFY(window.InAlarms(
            [](AlarmAnnunciation& alarms) { return alarms.States().CommunicationLost(); }));
        // Several missed polls, yet one notification: the loss is announced once, not per poll.
        QTRY_COMPARE(service_->notifies.size(), 1);
        QCOMPARE(service_->notifies.first().summary, QStringLiteral("通讯中断"));

        // Cleared together with silence, so that poll() waits for replies again.
        panel.SetFaults({});
        silence = false;
        poll(CMonitorDlg::kMeasurementTimer);
        poll(CMonitorDlg::kStatusTimer);
        poll(CMonitorDlg::kMeasurementTimer);
        QVERIFY(!window.ShowsStaleValues());
        QVERIFY(!window.InAlarms(
            [](AlarmAnnunciation& alarms) { return alarms.States().CommunicationLost(); }));
        // The condition is over but nobody acknowledged it, so the alarm stays in the list of
        // states as returned, unacknowledged.
        QCOMPARE(window.InAlarms([](AlarmAnnunciation& alarms) {
            return alarms.States().StateOf(kCommunicationLostKey);
        }),
                 AlarmState::kReturnedUnacknowledged);
        // The return itself must not notify; the wait lets a stray call show up.
        QTest::qWait(200);
        QCOMPARE(service_->notifies.size(), 1);
    }
}

void TestAlarmMainWindow::ctrlKAndTheSoundEntryOfTheMainWindow() {
    PanelSimulator panel;
    panel.Start();
    ComPorts ports;
    ports.SetDevice(1, QString::fromStdString(panel.DevicePath()));
    // The acknowledgement goes into the operations record of the run.
    QTemporaryDir folder;
    // The folder is declared before the recorder and so outlives it; the database file is not
    // removed while the recorder exists.
    history::HistoryOptions options;
    options.location.path = folder.filePath(QStringLiteral("record.sqlite"));
    history::HistoryRecorder recorder(options);
    {
        CMonitorDlg window({.ports = &ports, .recorder = &recorder});
        window.show();
        window.activateWindow();
        // Key events reach the shortcut reliably only in an active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The reply is handed straight to the alarms, without a poll, so the state can be compared
        // at once further down.
        window.InAlarms([&](AlarmAnnunciation& alarms) {
            alarms.OnStatusReply(StatusReply(true), window.Settings());
        });
        QSignalSpy recorded(&recorder, &history::HistoryRecorder::operationRecorded);
        QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(window.InAlarms(
                     [](AlarmAnnunciation& alarms) { return alarms.States().StateOf(0x0310); }),
                 AlarmState::kAcknowledged);
        QCOMPARE(recorded.size(), 1);
        // The spy holds one argument list per emission; the record is the first argument of the
        // first one.
        const auto entry = recorded.first().first().value<history::OperationRecord>();
        QCOMPARE(entry.kind, history::CommandKind::kAcknowledge);
        QCOMPARE(entry.detail, QStringLiteral("控母过压"));
        QCOMPARE(entry.user, LoggedInUserName());
        QVERIFY(qAbs(entry.time - QDateTime::currentMSecsSinceEpoch()) < 5000);
        QVERIFY(entry.frame.isEmpty());
        // Nothing left to acknowledge: nothing recorded.
        QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(recorded.size(), 1);

        QVERIFY(!window.InAlarms([](AlarmAnnunciation& alarms) { return alarms.Muted(); }));
        // One command toggles: the first delivery mutes, the second restores the sound.
        QVERIFY(window.DeliverSysCommand(CMonitorDlg::kAlarmSoundCommand));
        QVERIFY(window.InAlarms([](AlarmAnnunciation& alarms) { return alarms.Muted(); }));
        QVERIFY(window.DeliverSysCommand(CMonitorDlg::kAlarmSoundCommand));
        QVERIFY(!window.InAlarms([](AlarmAnnunciation& alarms) { return alarms.Muted(); }));
    }
}

// Only parsing is tested: mute is off by default, combines with another option, and is named in
// the help text.
void TestAlarmMainWindow::muteOnTheCommandLine() {
    QVERIFY(!ParseCommandLine({QStringLiteral("lumacor")}).mute);
    const CommandLine muted = ParseCommandLine(
        {QStringLiteral("lumacor"), QStringLiteral("--mute"), QStringLiteral("--demo")});
    QCOMPARE(muted.action, CommandLine::Action::kRun);
    QVERIFY(muted.mute && muted.demo);
    QVERIFY(ParseCommandLine({QStringLiteral("lumacor"), QStringLiteral("--help")})
                .text.contains(QStringLiteral("--mute")));
}

void TestAlarmMainWindow::theProgramNotifiesAndRunsQuietlyWithoutABus() {
    QVERIFY(service_->Start());
    PanelSimulator panel;
    panel.EditModel([](PanelModel& model) { model.SetStatusBit(9, 0x20, true); });  // 1#RD
    panel.Start();
    // The program as the operator starts it: the desktop's means are its own to find. First
    // on the private bus with the test's service, then with no bus at all.
    for (const bool withBus : {true, false}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // This process's environment already holds the private address through qputenv(), so the
        // pass without a bus must overwrite it, not just leave it out.
        environment.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            withBus ? bus_->Address() : QStringLiteral("unix:path=/nonexistent/lumacor-test-bus"));
        QProcess program;
        program.setProcessEnvironment(environment);
        // The simulator counts on across both passes, so each measures from its own start: with 5
        // replies already sent, the second pass waits for 7.
        const std::uint64_t replies = panel.Counters().replies;
        program.start(QStringLiteral(LUMACOR_BINARY),
                      {QStringLiteral("--port"), QString::fromStdString(panel.DevicePath()),
                       QStringLiteral("--no-history")});
        QVERIFY(program.waitForStarted(5000));
        // The first status reply goes out on the second poll.
        QTRY_VERIFY_WITH_TIMEOUT(panel.Counters().replies >= replies + 2, 5000);
        if (withBus) {
            QTRY_COMPARE_WITH_TIMEOUT(service_->notifies.size(), 1, 3000);
            QCOMPARE(service_->notifies.first().summary, QStringLiteral("1#RD熔断"));
        } else {
            QTest::qWait(500);
        }
        // On Unix this sends SIGTERM. A normal exit with code 0 shows that the program handles it
        // and shuts down, and the empty error output that a missing bus is not complained about.
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString());
    }
    // Still the one from the first pass: the run without a bus added none.
    QCOMPARE(service_->notifies.size(), 1);
}

void TestAlarmMainWindow::theProgramClosesItsNotificationsAtItsEnd_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

// After every monitor had ended, its notifications were still on the desktop, their "确认" dead.
void TestAlarmMainWindow::theProgramClosesItsNotificationsAtItsEnd() {
    // The row's value becomes a local variable that hides the C function signal() in this body.
    QFETCH(int, signal);
    QVERIFY(service_->Start());
    SimulatorOptions options;
    options.faults.answerDelay = 0ms;
    PanelSimulator panel(options);
    panel.EditModel([](PanelModel& model) { model.SetStatusBit(3, 0x10, true); });
    panel.Start();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_->Address());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMACOR_BINARY),
                  {QStringLiteral("--port"), QString::fromStdString(panel.DevicePath()),
                   QStringLiteral("--no-history")});
    QVERIFY(program.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(service_->notifies.size(), 1, 5000);
    // The unit goes silent: communication lost is announced as a notice of its own.
    SimulatorFaults faults;
    faults.silent = true;
    panel.SetFaults(faults);
    // The program polls on its own timers here and must miss replies before it declares the loss,
    // hence the longer limit.
    QTRY_COMPARE_WITH_TIMEOUT(service_->notifies.size(), 2, 12000);
    // Nothing may be closed yet, so both closings counted below come from the program's end.
    QVERIFY(service_->closed.isEmpty());

    // kill() is used because QProcess::terminate() could send only SIGTERM, not the other two
    // rows' signals.
    QCOMPARE(::kill(static_cast<pid_t>(program.processId()), signal), 0);
    QVERIFY(program.waitForFinished(5000));
    // A process killed by the signal itself would be reported as CrashExit.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QTRY_COMPARE(service_->closed.size(), 2);
    // Compared as sets, since the order of closing does not matter; the size check above already
    // rules out a repeated id.
    QCOMPARE(QSet<uint>(service_->closed.begin(), service_->closed.end()),
             (QSet<uint>{service_->notifies.at(0).id, service_->notifies.at(1).id}));
}

void TestAlarmMainWindow::closingTheMainWindowClosesItsNotifications() {
    QVERIFY(service_->Start());
    PanelSimulator panel;
    panel.EditModel([](PanelModel& model) { model.SetStatusBit(3, 0x10, true); });
    panel.Start();
    ComPorts ports;
    ports.SetDevice(1, QString::fromStdString(panel.DevicePath()));
    platform::ScopedMessageBoxRecorder boxes;
    {
        CMonitorDlg window({.ports = &ports});
        window.Alarms().AddOutlet(CreateNotificationOutlet(window.Alarms().Requests()));
        window.show();
        window.DeliverTimer(CMonitorDlg::kStatusTimer);
        QTRY_COMPARE_WITH_TIMEOUT(service_->notifies.size(), 1, 3000);
        QTest::qWait(100);  // the service's answer, with the notification's id, comes back
        // Escape closes the window while its alarm is still active and unacknowledged.
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }
    // Retried because the closing call still has to cross the bus; comparing the whole list also
    // demands exactly one closing, with the right id.
    QTRY_COMPARE(service_->closed, QList<uint>{service_->notifies.first().id});
}

QTEST_MAIN(TestAlarmMainWindow)
#include "test_alarm_main_window.moc"
