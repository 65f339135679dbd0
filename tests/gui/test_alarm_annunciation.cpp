/*
 * Tests alarm annunciation from a status reply to the notification, sound and picture that result.
 * A reply is either handed over directly, mostly through Fixture, or polled by a real CMonitorDlg
 * from a PanelSimulator, and the outlets pass the notices on to a recording notification service
 * or a sound log. The tests share one private bus and one service object, set up before the
 * session bus is first opened. A test that wants notifications calls Start() itself, and cleanup()
 * stops the service and empties its lists, so ids begin at 1 again in the next test.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

#include "app/alarm_annunciation.h"
#include "app/alarm_pictures.h"
#include "app/command_line.h"
#include "app/desktop_alarm_outlets.h"
#include "app/monitor_dialog.h"
#include "history/active_recorder.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "serial/com_port.h"
#include "sim/panel_simulator.h"
#include "support/field_writes.h"
#include "support/private_session_bus.h"

using namespace lumacor;
using namespace std::chrono_literals;
using lumacor::test::PrivateSessionBus;
using lumacor::test::Settings;

namespace {

// Used both as the bus name to own and as the interface name of the ActionInvoked signal.
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// What the tests look at of one Notify call, with the id given out for it. The actions are a flat
// list of pairs: key, label, key, label.
struct NotifyCall {
    uint id;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
};

// A notification service of the test's own, on a connection of its own to the private bus,
// so that every call really travels over the bus.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    // Exports the object but does not claim the service name: until Start(), calls addressed to
    // that name do not get here.
    explicit NotificationService(const QString& address)
        : bus_(
              QDBusConnection::connectToBus(address, QStringLiteral("test-notification-service"))) {
        bus_.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
    }
    // The connection is dropped by its name from Qt's list; bus_ keeps a reference until the
    // member itself is destroyed.
    ~NotificationService() override {
        Stop();
        bus_.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(bus_.name());
    }

    // Returns false if the name could not be claimed, so the tests check the result. May be called
    // again after Stop().
    bool Start() { return bus_.registerService(kService); }
    void Stop() { bus_.unregisterService(kService); }

    // As the operator's click on an action of a shown notification.
    void InvokeAction(uint id, const QString& label) {
        const NotifyCall& call = CallOf(id);
        // Labels stand at odd indexes, each behind its key: in {"acknowledge", "确认"} the label is
        // at 1 and the key at 0. A missing label gives -1 and fails the check, which leaves only
        // this method, not the calling test.
        const qsizetype at = call.actions.indexOf(label);
        QVERIFY2(at > 0 && at % 2 == 1, "no such action label");
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kService, "ActionInvoked");
        // The signal carries the id and the action's key, not the label the operator sees.
        signal << id << call.actions.at(at - 1);
        bus_.send(signal);
    }

    // Ids count from 1 and the list from 0, so id 1 is the first entry. The id must have been
    // given out since the list was last cleared.
    const NotifyCall& CallOf(uint id) const { return notifies.at(static_cast<qsizetype>(id) - 1); }

    // Ids are derived from the size of this list, so entries may be appended or all cleared, but
    // not removed singly.
    QList<NotifyCall> notifies;
    QList<uint> closed;

  public slots:
    // The id to replace is ignored on purpose: an update of an existing notification would show up
    // as one more entry and fail the tests that count them.
    uint Notify(const QString& /*app*/, uint /*replaces*/, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        const uint id = static_cast<uint>(notifies.size()) + 1;
        notifies.append({id, summary, body, actions, hints, timeout});
        return id;
    }
    // Only noted down. The entry stays in notifies, so a test can still invoke an action on a
    // closed notification.
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

  private:
    QDBusConnection bus_;
};

// A status reply with the control-bus over-voltage bit, or with nothing set.
std::vector<std::uint8_t> StatusReply(bool alarm) {
    // All other bytes stay zero. The tests hand this straight to OnStatusReply(), with no port in
    // between.
    std::vector<std::uint8_t> reply(kStatusReplyLength, 0);
    reply[3] = alarm ? 0x10 : 0x00;
    return reply;
}

// Sounds asked for, by event id, in order.
struct SoundLog {
    QStringList played;
    SoundPlayer Player() {
        // The player refers to this log, so the log must stay in place for as long as the outlet
        // may play. The view need not end in a null character, hence the explicit size.
        return [this](std::string_view id) { played << QString::fromLatin1(id.data(), id.size()); };
    }
};

// An outlet that only writes down when (by the test's clock) each notice went out.
class NoticeTimes : public AlarmOutlet {
  public:
    // Holds the clock by reference, so Announce() notes the time the test has reached by then, not
    // the time of construction.
    NoticeTimes(std::vector<std::chrono::seconds>& times, const std::chrono::seconds& now)
        : times_(times), now_(now) {}
    void Announce(const AlarmNotice&) override { times_.push_back(now_); }

  private:
    std::vector<std::chrono::seconds>& times_;
    const std::chrono::seconds& now_;
};

// The annunciation with a notification outlet on the private bus, a recorded sound and a
// clock the test moves.
struct Fixture {
    // The default repeat of 10 s is much longer than the waits in these tests, so only the first
    // sound is heard. A test that wants repeats passes a short one.
    explicit Fixture(std::chrono::milliseconds soundRepeat = 10s) {
        // Time 0 of the test lies one hour after the clock's zero, so looking back a minute from
        // the start never goes below it. The lambda reads now at each call, so adding to now is
        // enough to move the clock.
        alarms.SetClock([this] { return AlarmAnnunciation::Clock::time_point{1h + now}; });
        // The outlet may be null; withNotifications tells the test whether there is one.
        if (auto outlet = CreateNotificationOutlet(alarms.Requests())) {
            alarms.AddOutlet(std::move(outlet));
            withNotifications = true;
        }
        alarms.AddOutlet(CreateSoundOutlet(sounds.Player(), soundRepeat));
    }
    void Reply(bool alarm) { alarms.OnStatusReply(StatusReply(alarm), Settings(1, 0)); }
    // The key goes with byte 3 and mask 0x10 of the status reply, the bit StatusReply(true) sets.
    AlarmState State() const { return alarms.States().StateOf(0x0310); }

    // Declared before alarms, as is sounds, and therefore destroyed after it: the clock and the
    // sound outlet inside alarms refer to both.
    std::chrono::seconds now{0};
    SoundLog sounds;
    AlarmAnnunciation alarms;
    bool withNotifications = false;
};

}  // namespace

// Qt Test runs the test slots in the order declared, with cleanup() after each one, also after a
// failed one.
class TestAlarmAnnunciation : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void raiseInTheMainWindowIsNotifiedWithinAPoll();
    void silentUnitIsCommunicationLostInTheMainWindow();
    void clearingAndRaisingAgainNotifiesAgain();
    void acknowledgeActionAcknowledgesAndStopsTheSound();
    void chatteringAlarmAtMostTwoNotificationsAMinute();
    void communicationLostAnnouncedOnceAndItsReturnClearsIt();
    void withoutAServiceNothingFails();
    void theSoundThemeWithoutASoundDevice();
    void overviewAndTooltipFollowTheStates();
    void ctrlKAndTheSoundEntryOfTheMainWindow();
    void muteOnTheCommandLine();
    void theProgramNotifiesAndRunsQuietlyWithoutABus();

  private:
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<NotificationService> service_;
};

void TestAlarmAnnunciation::initTestCase() {
    // Skipping here skips every test and leaves bus_ and service_ null, which the cleanup
    // functions have to cope with.
    if (!PrivateSessionBus::Installed()) {
        QSKIP("dbus-daemon is not installed (Debian: dbus-daemon)");
    }
    platform::RegisterStrings(StringTableEntries());
    bus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY2(!bus_->Address().isEmpty(), "dbus-daemon did not start");
    // Before anything opens the session bus, which is then this one for the whole run.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->Address().toUtf8());
    // The first call of sessionBus() opens the connection that Qt then keeps, so this check also
    // ties the process to the private bus.
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    service_ = std::make_unique<NotificationService>(bus_->Address());
}

void TestAlarmAnnunciation::cleanupTestCase() {
    // The service goes first, while the daemon still runs, because its destructor gives up its
    // name on the bus.
    service_.reset();
    bus_.reset();  // stops the daemon; a failed test gets here too
}

void TestAlarmAnnunciation::cleanup() {
    // Null when the tests were skipped. Releasing the name matters as much as clearing the lists:
    // a test without a service relies on nobody owning it.
    if (service_) {
        service_->Stop();
        service_->notifies.clear();
        service_->closed.clear();
    }
}

void TestAlarmAnnunciation::raiseInTheMainWindowIsNotifiedWithinAPoll() {
    QVERIFY(service_->Start());
    PanelSimulator panel;
    panel.Start();
    // COM port 1 of the program now leads to the simulated unit. The mapping outlives the window,
    // so it is taken back at the end of the test.
    SetComPortDevice(1, QString::fromStdString(panel.DevicePath()));
    platform::ScopedMessageBoxRecorder boxes;
    {
        CMonitorDlg window;
        window.Alarms().AddOutlet(CreateNotificationOutlet(window.Alarms().Requests()));
        window.show();
        panel.EditModel([](PanelModel& model) { model.SetStatusBit(3, 0x10, true); });
        // Runs the poll at once instead of waiting for the window's timer.
        window.DeliverTimer(CMonitorDlg::kStatusTimer);
        QTRY_VERIFY_WITH_TIMEOUT(
            window.Alarms().States().StateOf(0x0310) == AlarmState::kUnacknowledged, 3000);
        // Counted from the moment the state has changed: the call must cross the bus within one
        // poll period.
        QTRY_COMPARE_WITH_TIMEOUT(service_->notifies.size(), 1, CMonitorDlg::kPollPeriodMs);

        const NotifyCall& call = service_->notifies.first();
        QCOMPARE(call.summary, QStringLiteral("控母过压"));
        QVERIFY2(call.body.contains(QString::fromStdString(panel.DevicePath())),
                 qPrintable(call.body));
        QVERIFY2(call.body.contains(QStringLiteral("地址 1")), qPrintable(call.body));
        QCOMPARE(call.actions,
                 (QStringList{QStringLiteral("acknowledge"), QStringLiteral("确认")}));
        // The notification protocol wants the urgency as a byte, so the type is checked as well as
        // the value; 2 is critical.
        const QVariant urgency = call.hints.value(QStringLiteral("urgency"));
        QCOMPARE(urgency.metaType(), QMetaType::fromType<uchar>());
        QCOMPARE(urgency.value<uchar>(), uchar{2});
        // In the notification protocol 0 means that the notification does not expire by itself.
        QCOMPARE(call.timeout, 0);

        // The next status reply still has it: no second notification.
        window.DeliverTimer(CMonitorDlg::kStatusTimer);
        // The count runs from the start of the simulator, so 2 includes the first status poll.
        QVERIFY(panel.WaitForRequests(2, 2s));
        // That nothing comes cannot be polled for; the wait gives a wrong second notification time
        // to arrive.
        QTest::qWait(300);
        QCOMPARE(service_->notifies.size(), 1);
        // The alarm list reads as it always did.
        QVERIFY(window.ControlText(ids::kAlarmList).startsWith(QStringLiteral("控母过压\r\n")));
    }
    SetComPortDevice(1, QString());
    QVERIFY(boxes.Boxes().isEmpty());
}

void TestAlarmAnnunciation::silentUnitIsCommunicationLostInTheMainWindow() {
    QVERIFY(service_->Start());
    PanelSimulator panel;
    panel.Start();
    SetComPortDevice(1, QString::fromStdString(panel.DevicePath()));
    {
        CMonitorDlg window;
        window.Alarms().AddOutlet(CreateNotificationOutlet(window.Alarms().Requests()));
        window.show();
        // Polls by hand, each answered in full (unless silent) before the next.
        bool silence = false;
        // The counters are read before the timer is delivered, so that a quick answer is not
        // missed. A failed check inside leaves only the lambda.
        const auto poll = [&](int timer) {
            const std::size_t before = panel.RequestLog().size();
            const std::uint64_t replies = panel.Counters().replies;
            window.DeliverTimer(timer);
            QVERIFY(panel.WaitForRequests(before + 1, 2s));
            if (!silence) {
                QTRY_VERIFY(panel.Counters().replies > replies);
            }
            // The reply counter is the simulator's; the window still needs a moment to read and
            // handle the reply.
            QTest::qWait(50);
        };
        poll(CMonitorDlg::kMeasurementTimer);
        poll(CMonitorDlg::kStatusTimer);
        QVERIFY(!window.Alarms().States().CommunicationLost());
        SimulatorFaults silent;
        silent.silent = true;
        panel.SetFaults(silent);
        silence = true;
        // Four unanswered polls, in the order measurement, status, measurement, status.
        for (int i = 0; i < 4; ++i) {
            poll(i % 2 == 0 ? CMonitorDlg::kMeasurementTimer : CMonitorDlg::kStatusTimer);
        }
        QVERIFY(window.ShowsStaleValues());
        QVERIFY(window.Alarms().States().CommunicationLost());
        // One notification, although several polls went unanswered.
        QTRY_COMPARE(service_->notifies.size(), 1);
        QCOMPARE(service_->notifies.first().summary, QStringLiteral("通讯中断"));

        panel.SetFaults({});
        silence = false;
        poll(CMonitorDlg::kMeasurementTimer);
        poll(CMonitorDlg::kStatusTimer);
        poll(CMonitorDlg::kMeasurementTimer);
        QVERIFY(!window.ShowsStaleValues());
        QVERIFY(!window.Alarms().States().CommunicationLost());
        // The return does not count as an acknowledgement: the alarm is over but still waits for
        // the operator.
        QCOMPARE(window.Alarms().States().StateOf(kCommunicationLostKey),
                 AlarmState::kReturnedUnacknowledged);
        QTest::qWait(200);
        QCOMPARE(service_->notifies.size(), 1);
    }
    SetComPortDevice(1, QString());
}

void TestAlarmAnnunciation::clearingAndRaisingAgainNotifiesAgain() {
    QVERIFY(service_->Start());
    Fixture f;
    QVERIFY(f.withNotifications);
    f.Reply(true);
    QTRY_COMPARE(service_->notifies.size(), 1);
    // The alarm is raised at 0 s and again at 10 s. Two notifications within a minute are still
    // allowed, so the second goes out like the first.
    f.now += 5s;
    f.Reply(false);
    QCOMPARE(f.State(), AlarmState::kReturnedUnacknowledged);
    f.now += 5s;
    f.Reply(true);
    QTRY_COMPARE(service_->notifies.size(), 2);
    QCOMPARE(service_->notifies.at(1).summary, QStringLiteral("控母过压"));
    QTest::qWait(200);
    QCOMPARE(service_->notifies.size(), 2);
    QVERIFY(service_->closed.isEmpty());  // nothing acknowledged: both stay up
}

void TestAlarmAnnunciation::acknowledgeActionAcknowledgesAndStopsTheSound() {
    QVERIFY(service_->Start());
    Fixture f(50ms);
    // Set up before the alarm is raised, so that every acknowledgement is counted.
    QSignalSpy acknowledged(&f.alarms, &AlarmAnnunciation::acknowledged);
    f.Reply(true);
    QTRY_COMPARE(service_->notifies.size(), 1);
    // value(0) gives an empty string if nothing was played, so the comparison fails instead of the
    // access.
    QCOMPARE(f.sounds.played.value(0), QStringLiteral("dialog-warning"));
    QTRY_VERIFY(f.sounds.played.size() >= 3);  // repeated while unacknowledged

    service_->InvokeAction(service_->notifies.first().id, QStringLiteral("确认"));
    // The click travels over the bus to the annunciation, and the request to close travels back,
    // so both are waited for.
    QTRY_COMPARE(f.State(), AlarmState::kAcknowledged);
    QTRY_COMPARE(service_->closed, QList<uint>{service_->notifies.first().id});
    QCOMPARE(acknowledged.size(), 1);
    const auto record = acknowledged.first().first().value<AlarmAcknowledgement>();
    QCOMPARE(record.texts, QStringList{QStringLiteral("控母过压")});
    QCOMPARE(record.user, LoggedInUserName());
    QVERIFY(!record.user.isEmpty());
    // Compared with the real time, not with the fixture's clock, which stands still in this test.
    QVERIFY(qAbs(record.time.secsTo(QDateTime::currentDateTime())) < 5);

    const qsizetype soundsAtAcknowledgement = f.sounds.played.size();
    // Five repeat periods of 50 ms: a sound still repeating would be noticed.
    QTest::qWait(250);
    QCOMPARE(f.sounds.played.size(), soundsAtAcknowledgement);
    // Never re-sent or updated: the alarm stays, acknowledged, and nothing more goes out.
    f.Reply(true);
    QTest::qWait(200);
    QCOMPARE(service_->notifies.size(), 1);
    // An action on a notification that is gone acknowledges nothing further.
    service_->InvokeAction(service_->notifies.first().id, QStringLiteral("确认"));
    QTest::qWait(200);
    QCOMPARE(acknowledged.size(), 1);
}

void TestAlarmAnnunciation::chatteringAlarmAtMostTwoNotificationsAMinute() {
    QVERIFY(service_->Start());
    Fixture f;
    std::vector<std::chrono::seconds> sent;
    f.alarms.AddOutlet(std::make_unique<NoticeTimes>(sent, f.now));
    // Raised and cleared every 10 s for three minutes.
    for (; f.now < 180s; f.now += 5s) {
        // On at 0, 10, ... 170 s and off at 5, 15, ... 175 s, which makes 18 raises.
        f.Reply(f.now.count() % 10 == 0);
        // Called at every step, so that a notice held back can go out as the test's clock
        // advances.
        f.alarms.ReleaseDue();
    }
    // Both outlets must have been given the same number of notices; those on the bus arrive later,
    // hence the wait.
    QTRY_COMPARE(service_->notifies.size(), static_cast<qsizetype>(sent.size()));
    QTest::qWait(200);
    QCOMPARE(service_->notifies.size(), static_cast<qsizetype>(sent.size()));
    // Compares each notice with the next but one: with 60 s or more between them, no shorter span
    // holds three. Writing i + 2 keeps the unsigned size from wrapping when there are fewer than
    // two.
    for (std::size_t i = 0; i + 2 < sent.size(); ++i) {
        QVERIFY2(sent[i + 2] - sent[i] >= 60s, "three notifications within a minute");
    }
    QStringList summaries;
    for (const NotifyCall& call : service_->notifies) {
        summaries << call.summary;
    }
    // Of the 18 raises, two are notified as usual; the third and last notification says that the
    // alarm comes too often.
    QCOMPARE(summaries, (QStringList{QStringLiteral("控母过压"), QStringLiteral("控母过压"),
                                     QStringLiteral("报警频繁：控母过压")}));
}

void TestAlarmAnnunciation::communicationLostAnnouncedOnceAndItsReturnClearsIt() {
    QVERIFY(service_->Start());
    Fixture f;
    for (int tick = 0; tick < 5; ++tick) {
        // Only the first call is a change; the other four repeat it and must announce nothing.
        f.alarms.SetCommunicationLost(true);
        f.now += 1s;
        f.alarms.ReleaseDue();
    }
    QTRY_COMPARE(service_->notifies.size(), 1);
    QCOMPARE(service_->notifies.first().summary, QStringLiteral("通讯中断"));
    QCOMPARE(f.sounds.played, QStringList{QStringLiteral("alarm-clock-elapsed")});
    QCOMPARE(f.alarms.Overview().picture, AlarmPicture::kCommunicationLost);

    f.alarms.SetCommunicationLost(false);
    QVERIFY(!f.alarms.States().CommunicationLost());
    // No longer lost, but not yet acknowledged, so the picture does not go straight back to
    // normal.
    QCOMPARE(f.alarms.Overview().picture, AlarmPicture::kUnacknowledged);
    QVERIFY(!f.alarms.Overview().activeTexts.contains(QStringLiteral("通讯中断")));
    // Gone before anyone saw it: it waits for its acknowledgement, and then leaves.
    QCOMPARE(f.alarms.States().StateOf(kCommunicationLostKey), AlarmState::kReturnedUnacknowledged);
    f.alarms.AcknowledgeAll();
    QCOMPARE(f.alarms.States().StateOf(kCommunicationLostKey), AlarmState::kNormal);
    QCOMPARE(f.alarms.Overview().picture, AlarmPicture::kNormal);
    // Id 1 is the only notification of this test, since cleanup() restarts the numbering.
    QTRY_COMPARE(service_->closed, QList<uint>{1});
    QTest::qWait(200);
    QCOMPARE(service_->notifies.size(), 1);
}

void TestAlarmAnnunciation::withoutAServiceNothingFails() {
    // No notification service on the bus: the calls fail quietly, everything else goes on.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    platform::ScopedMessageBoxRecorder boxes;
    Fixture f;
    // The outlet is there even though nobody owns the service name; only its calls fail.
    QVERIFY(f.withNotifications);
    QSignalSpy acknowledged(&f.alarms, &AlarmAnnunciation::acknowledged);
    f.Reply(true);
    QCOMPARE(f.State(), AlarmState::kUnacknowledged);
    QCOMPARE(f.sounds.played.size(), 1);
    QTest::qWait(300);  // the failed calls come back
    f.alarms.AcknowledgeAll();
    QCOMPARE(f.State(), AlarmState::kAcknowledged);
    QCOMPARE(acknowledged.size(), 1);
    QTest::qWait(100);
    QVERIFY(service_->notifies.isEmpty());
    QVERIFY(boxes.Boxes().isEmpty());
    // Nor does it need any outlet at all.
    AlarmAnnunciation bare;
    bare.OnStatusReply(StatusReply(true), Settings(1, 0));
    bare.AcknowledgeAll();
    QCOMPARE(bare.States().StateOf(0x0310), AlarmState::kAcknowledged);
}

void TestAlarmAnnunciation::theSoundThemeWithoutASoundDevice() {
    // The real player, on whatever this machine has (often no sound device at all): nothing
    // is reported, not even by the sound libraries on standard error, and nothing fails.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QTemporaryFile captured;
    QVERIFY(captured.open());
    // Empties the buffer first, so that earlier output does not land in the captured file.
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(captured.handle(), STDERR_FILENO);
    {
        // The block ends before standard error is put back, so what the player writes while being
        // destroyed is captured too.
        AlarmAnnunciation alarms;
        // An empty player selects the real one. There may be no outlet at all on this machine, and
        // the test then goes on without it.
        if (std::unique_ptr<AlarmOutlet> sound = CreateSoundOutlet({}, 20ms)) {
            alarms.AddOutlet(std::move(sound));
        }
        alarms.OnStatusReply(StatusReply(true), Settings(1, 0));
        alarms.SetCommunicationLost(true);
        QTest::qWait(200);  // a few repeats
        alarms.AcknowledgeAll();
        QVERIFY(!alarms.Overview().unacknowledged);
    }
    // Whatever is still buffered must reach the file before standard error is switched back.
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    // Read afresh: the shared file offset stands at the end of what was written.
    QFile written(captured.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(written.readAll()), QString());
}

void TestAlarmAnnunciation::overviewAndTooltipFollowTheStates() {
    AlarmAnnunciation alarms;
    QCOMPARE(alarms.Overview().picture, AlarmPicture::kNormal);
    QCOMPARE(AlarmToolTip(alarms.Overview()), QStringLiteral("Lumacor：正常"));
    std::vector<std::uint8_t> reply = StatusReply(true);
    reply[4] = 0x80;  // K1
    alarms.OnStatusReply(reply, Settings(1, 0));
    QCOMPARE(alarms.Overview().picture, AlarmPicture::kUnacknowledged);
    QCOMPARE(AlarmToolTip(alarms.Overview()),
             QStringLiteral("Lumacor：报警未确认\n控母过压\nK1跳闸"));
    alarms.AcknowledgeAll();
    QCOMPARE(alarms.Overview().picture, AlarmPicture::kAcknowledged);
    QVERIFY(!alarms.Overview().unacknowledged);
    alarms.SetMuted(true);
    // Lost communication takes precedence over the acknowledged alarms in the picture, while their
    // texts stay in the tooltip.
    alarms.SetCommunicationLost(true);
    const AlarmOverview lost = alarms.Overview();
    QCOMPARE(lost.picture, AlarmPicture::kCommunicationLost);
    QVERIFY(lost.unacknowledged && lost.communicationLost && lost.muted);
    QCOMPARE(AlarmToolTip(lost), QStringLiteral("Lumacor：通讯中断\n控母过压\nK1跳闸\n通讯中断\n"
                                                "（报警声音已关闭）"));
    // Each picture is drawn, and differently.
    QSet<qint64> pictures;
    for (const AlarmPicture picture :
         {AlarmPicture::kNormal, AlarmPicture::kUnacknowledged, AlarmPicture::kAcknowledged,
          AlarmPicture::kCommunicationLost}) {
        const QImage image = AlarmPictureIcon(picture).pixmap(32, 32).toImage();
        QVERIFY(!image.isNull());
        pictures.insert(image.cacheKey() ^ static_cast<qint64>(image.pixel(16, 4)));
    }
    QCOMPARE(pictures.size(), 4);
}

void TestAlarmAnnunciation::ctrlKAndTheSoundEntryOfTheMainWindow() {
    PanelSimulator panel;
    panel.Start();
    SetComPortDevice(1, QString::fromStdString(panel.DevicePath()));
    {
        CMonitorDlg window;
        window.show();
        window.activateWindow();
        // The shortcut needs an active window, so the key must not be sent earlier.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.Alarms().OnStatusReply(StatusReply(true), window.Settings());
        // The acknowledgement goes into the operations record of the run.
        QTemporaryDir folder;
        history::HistoryOptions options;
        options.location.path = folder.filePath(QStringLiteral("record.sqlite"));
        // Declared after the folder, so the recorder is destroyed before the folder and its file
        // are removed.
        history::HistoryRecorder recorder(options);
        history::SetActiveRecorder(&recorder);
        // Runs before the recorder is destroyed, also when a failed check returns early, so the
        // active recorder never points to a dead object.
        const auto forget = qScopeGuard([] { history::SetActiveRecorder(nullptr); });
        QSignalSpy recorded(&recorder, &history::HistoryRecorder::operationRecorded);
        QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(window.Alarms().States().StateOf(0x0310), AlarmState::kAcknowledged);
        QCOMPARE(recorded.size(), 1);
        const auto entry = recorded.first().first().value<history::OperationRecord>();
        QCOMPARE(entry.kind, history::CommandKind::kAcknowledge);
        QCOMPARE(entry.detail, QStringLiteral("控母过压"));
        QCOMPARE(entry.user, LoggedInUserName());
        QVERIFY(qAbs(entry.time - QDateTime::currentMSecsSinceEpoch()) < 5000);
        // An acknowledgement has no request frame to record.
        QVERIFY(entry.frame.isEmpty());
        // Nothing left to acknowledge: nothing recorded.
        QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(recorded.size(), 1);

        QVERIFY(!window.Alarms().Muted());
        // The same command switches both ways: the first call mutes, the second lets the sound
        // return.
        QVERIFY(window.DeliverSysCommand(CMonitorDlg::kAlarmSoundCommand));
        QVERIFY(window.Alarms().Muted());
        QVERIFY(window.DeliverSysCommand(CMonitorDlg::kAlarmSoundCommand));
        QVERIFY(!window.Alarms().Muted());
    }
    SetComPortDevice(1, QString());
}

void TestAlarmAnnunciation::muteOnTheCommandLine() {
    QVERIFY(!ParseCommandLine({QStringLiteral("lumacor")}).mute);
    const CommandLine muted = ParseCommandLine(
        {QStringLiteral("lumacor"), QStringLiteral("--mute"), QStringLiteral("--demo")});
    QCOMPARE(muted.action, CommandLine::Action::kRun);
    QVERIFY(muted.mute && muted.demo);
    QVERIFY(ParseCommandLine({QStringLiteral("lumacor"), QStringLiteral("--help")})
                .text.contains(QStringLiteral("--mute")));
}

void TestAlarmAnnunciation::theProgramNotifiesAndRunsQuietlyWithoutABus() {
    QVERIFY(service_->Start());
    PanelSimulator panel;
    // Set before the simulator starts, so that the very first status reply carries the alarm.
    panel.EditModel([](PanelModel& model) { model.SetStatusBit(9, 0x20, true); });  // 1#RD
    panel.Start();
    // The program as the operator starts it: the desktop's means are its own to find. First
    // on the private bus with the test's service, then with no bus at all.
    for (const bool withBus : {true, false}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            withBus ? bus_->Address() : QStringLiteral("unix:path=/nonexistent/lumacor-test-bus"));
        QProcess program;
        program.setProcessEnvironment(environment);
        // The counter goes on across both runs, so each run counts from its own starting value.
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
            // Time for a program without a bus to stumble or complain before it is ended.
            QTest::qWait(500);
        }
        program.terminate();
        QVERIFY(program.waitForFinished(5000));
        // After terminate() the program must leave by itself with code 0; being killed by the
        // signal would count as a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(program.readAllStandardError()), QString());
    }
    // Still the one from the first run: the run without a bus has added nothing.
    QCOMPARE(service_->notifies.size(), 1);
}

// The moc file is included below because classes with Q_OBJECT are defined in this source file and
// not in a header.
QTEST_MAIN(TestAlarmAnnunciation)
#include "test_alarm_annunciation.moc"
