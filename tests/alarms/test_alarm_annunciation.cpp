/*
 * Feeds hand-made status replies to AlarmAnnunciation and checks the states, notifications, sounds
 * and tooltip that result. A private D-Bus daemon and a recording notification service are created
 * once for the run; a test that expects notifications starts the service, and cleanup() stops it
 * and empties its records. Two kinds of time are mixed: the fixture moves the annunciation's clock
 * by hand, while bus traffic and sound repeats need real time and a running event loop. So the
 * QTRY_ macros wait for what should arrive, and a fixed wait before a count gives anything surplus
 * the chance to show up.
 */
#include <QDBusConnection>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include "alarms/alarm_annunciation.h"
#include "alarms/alarm_pictures.h"
#include "alarms/desktop_alarm_outlets.h"
#include "platform/message_box.h"
#include "support/field_writes.h"
#include "support/notification_service.h"
#include "support/private_session_bus.h"

using namespace lumacor;
using namespace std::chrono_literals;
using lumacor::test::NotificationService;
using lumacor::test::NotifyCall;
using lumacor::test::PrivateSessionBus;
using lumacor::test::Settings;

namespace {

// A status reply with the control-bus over-voltage bit, or with nothing set.
std::vector<std::uint8_t> StatusReply(bool alarm) {
    std::vector<std::uint8_t> reply(kStatusReplyLength, 0);
    // Offset 3 is the first state byte. Address, function and CRC stay zero, so these tests count
    // on OnStatusReply() not checking them.
    reply[3] = alarm ? 0x10 : 0x00;
    return reply;
}

// Sounds asked for, by event id, in order.
struct SoundLog {
    QStringList played;
    SoundPlayer Player() {
        // The size is passed along because a string_view need not end in a null byte.
        return [this](std::string_view id) { played << QString::fromLatin1(id.data(), id.size()); };
    }
};

// An outlet that only writes down when (by the test's clock) each notice went out.
class NoticeTimes : public AlarmOutlet {
  public:
    NoticeTimes(std::vector<std::chrono::seconds>& times, const std::chrono::seconds& now)
        : times_(times), now_(now) {}
    // The clock is held by reference, so each notice is stamped with the time the test has reached
    // by then.
    void Announce(const AlarmNotice&) override { times_.push_back(now_); }

  private:
    std::vector<std::chrono::seconds>& times_;
    const std::chrono::seconds& now_;
};

// The annunciation with a notification outlet on the private bus, a recorded sound and a
// clock the test moves.
struct Fixture {
    // The clock and the sound player both point back into this object, so it must not be copied or
    // moved. now and sounds are declared before alarms so that they are built first and destroyed
    // last.
    explicit Fixture(std::chrono::milliseconds soundRepeat = 10s) {
        // now = 5 s reads as 1 h 5 s, which keeps the time points away from zero.
        alarms.SetClock([this] { return AlarmAnnunciation::Clock::time_point{1h + now}; });
        if (auto outlet = CreateNotificationOutlet(alarms.Requests())) {
            alarms.AddOutlet(std::move(outlet));
            withNotifications = true;
        }
        // The repeat runs on real time, not on the moved clock. At 10 s no repeat falls within a
        // test that ends sooner, which lets such a test count sounds exactly.
        alarms.AddOutlet(CreateSoundOutlet(sounds.Player(), soundRepeat));
    }
    void Reply(bool alarm) { alarms.OnStatusReply(StatusReply(alarm), Settings(1, 0)); }
    // The key reads as offset 3 and mask 0x10, the bit that StatusReply(true) sets.
    AlarmState State() const { return alarms.States().StateOf(0x0310); }

    std::chrono::seconds now{0};
    SoundLog sounds;
    AlarmAnnunciation alarms;
    bool withNotifications = false;
};

}  // namespace

class TestAlarmAnnunciation : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void clearingAndRaisingAgainNotifiesAgain();
    void acknowledgeActionAcknowledgesAndStopsTheSound();
    void chatteringAlarmAtMostTwoNotificationsAMinute();
    void communicationLostAnnouncedOnceAndItsReturnClearsIt();
    void withoutAServiceNothingFails();
    void theSoundThemeWithoutASoundDevice();
    void unacknowledgedNoticesAreBounded();
    void overviewAndTooltipFollowTheStates();

  private:
    std::unique_ptr<PrivateSessionBus> bus_;
    std::unique_ptr<NotificationService> service_;
};

void TestAlarmAnnunciation::initTestCase() {
    if (!PrivateSessionBus::Installed()) {
        // A skip in initTestCase() skips the test functions too, so none of them has to cope with
        // a missing bus.
        QSKIP("dbus-daemon is not installed (Debian: dbus-daemon)");
    }
    bus_ = std::make_unique<PrivateSessionBus>();
    QVERIFY2(!bus_->Address().isEmpty(), "dbus-daemon did not start");
    // Before anything opens the session bus, which is then this one for the whole run.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_->Address().toUtf8());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    service_ = std::make_unique<NotificationService>(bus_->Address());
}

// The service goes before the daemon whose bus it uses. After a skip both pointers are null and
// the resets do nothing.
void TestAlarmAnnunciation::cleanupTestCase() {
    service_.reset();
    bus_.reset();  // stops the daemon; a failed test gets here too
}

// Runs after each test, a failed one included, so the next finds no service running and empty
// records. withoutAServiceNothingFails() depends on the first, the counts elsewhere on the second.
void TestAlarmAnnunciation::cleanup() {
    if (service_) {
        service_->Stop();
        service_->notifies.clear();
        service_->closed.clear();
    }
}

// Raised at 0 s, cleared at 5 s, raised at 10 s: the second raise gets its own notification
// although the first was never acknowledged. Two within a minute are still allowed.
void TestAlarmAnnunciation::clearingAndRaisingAgainNotifiesAgain() {
    QVERIFY(service_->Start());
    Fixture f;
    QVERIFY(f.withNotifications);
    f.Reply(true);
    QTRY_COMPARE(service_->notifies.size(), 1);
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
    QSignalSpy acknowledged(&f.alarms, &AlarmAnnunciation::acknowledged);
    f.Reply(true);
    QTRY_COMPARE(service_->notifies.size(), 1);
    QCOMPARE(f.sounds.played.value(0), QStringLiteral("dialog-warning"));
    QTRY_VERIFY(f.sounds.played.size() >= 3);  // repeated while unacknowledged

    // Plays the user pressing the button. The action comes back over the bus, the alarm becomes
    // acknowledged and the notification's id turns up in closed; each arrives later, hence the
    // polling.
    service_->InvokeAction(service_->notifies.first().id, QStringLiteral("确认"));
    QTRY_COMPARE(f.State(), AlarmState::kAcknowledged);
    QTRY_COMPARE(service_->closed, QList<uint>{service_->notifies.first().id});
    QCOMPARE(acknowledged.size(), 1);
    const auto record = acknowledged.first().first().value<AlarmAcknowledgement>();
    QCOMPARE(record.texts, QStringList{QStringLiteral("控母过压")});
    QCOMPARE(record.user, LoggedInUserName());
    QVERIFY(!record.user.isEmpty());
    // The record carries the real date and time, not the test's clock, so it is compared with the
    // present and given five seconds of slack.
    QVERIFY(qAbs(record.time.secsTo(QDateTime::currentDateTime())) < 5);

    // At 50 ms a repeat, the 250 ms wait would let about five more sounds in if the repeating had
    // not stopped.
    const qsizetype soundsAtAcknowledgement = f.sounds.played.size();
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
        f.Reply(f.now.count() % 10 == 0);
        // Held notices fall due by the moved clock, so the test prompts their release itself at
        // each step.
        f.alarms.ReleaseDue();
    }
    // NoticeTimes is called directly, while the same notices reach the service later over the bus,
    // so the service's count has to catch up.
    QTRY_COMPARE(service_->notifies.size(), static_cast<qsizetype>(sent.size()));
    QTest::qWait(200);
    QCOMPARE(service_->notifies.size(), static_cast<qsizetype>(sent.size()));
    // Comparing each notice with the one two places on covers every run of three. With three
    // notices only i = 0 is checked, and with fewer than three nothing is.
    for (std::size_t i = 0; i + 2 < sent.size(); ++i) {
        QVERIFY2(sent[i + 2] - sent[i] >= 60s, "three notifications within a minute");
    }
    QStringList summaries;
    for (const NotifyCall& call : service_->notifies) {
        summaries << call.summary;
    }
    QCOMPARE(summaries, (QStringList{QStringLiteral("控母过压"), QStringLiteral("控母过压"),
                                     QStringLiteral("报警频繁：控母过压")}));
}

void TestAlarmAnnunciation::communicationLostAnnouncedOnceAndItsReturnClearsIt() {
    QVERIFY(service_->Start());
    Fixture f;
    // Reporting the same loss again is no new event: five calls over five seconds give one
    // notification and one sound.
    for (int tick = 0; tick < 5; ++tick) {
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
    QCOMPARE(f.alarms.Overview().picture, AlarmPicture::kUnacknowledged);
    QVERIFY(!f.alarms.Overview().activeTexts.contains(QStringLiteral("通讯中断")));
    // Gone before anyone saw it: it waits for its acknowledgement, and then leaves.
    QCOMPARE(f.alarms.States().StateOf(kCommunicationLostKey), AlarmState::kReturnedUnacknowledged);
    // An alarm whose cause has gone becomes normal when acknowledged, whereas one still active
    // becomes acknowledged.
    f.alarms.AcknowledgeAll();
    QCOMPARE(f.alarms.States().StateOf(kCommunicationLostKey), AlarmState::kNormal);
    QCOMPARE(f.alarms.Overview().picture, AlarmPicture::kNormal);
    // The literal id 1 relies on the service numbering its notifications afresh for this test.
    QTRY_COMPARE(service_->closed, QList<uint>{1});
    QTest::qWait(200);
    QCOMPARE(service_->notifies.size(), 1);
}

void TestAlarmAnnunciation::withoutAServiceNothingFails() {
    // No notification service on the bus: the calls fail quietly, everything else goes on.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    platform::ScopedMessageBoxRecorder boxes;
    Fixture f;
    // The outlet is created even with no service running, so true here does not mean that anyone
    // is listening.
    QVERIFY(f.withNotifications);
    QSignalSpy acknowledged(&f.alarms, &AlarmAnnunciation::acknowledged);
    f.Reply(true);
    QCOMPARE(f.State(), AlarmState::kUnacknowledged);
    QCOMPARE(f.sounds.played.size(), 1);
    // Error replies are handled only while the event loop runs, and failOnWarning() can catch a
    // complaint about them only if they arrive before the test ends.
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
    // Text still buffered must go to the real standard error first, or it would land in the file
    // and fail the last check. The descriptor itself is then redirected, which also catches
    // libraries that write to it directly.
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(captured.handle(), STDERR_FILENO);
    {
        // The inner scope destroys the annunciation and its player before standard error is
        // restored, so output from their shutdown is captured as well.
        AlarmAnnunciation alarms;
        if (std::unique_ptr<AlarmOutlet> sound = CreateSoundOutlet({}, 20ms)) {
            alarms.AddOutlet(std::move(sound));
        }
        alarms.OnStatusReply(StatusReply(true), Settings(1, 0));
        alarms.SetCommunicationLost(true);
        QTest::qWait(200);  // a few repeats
        alarms.AcknowledgeAll();
        QVERIFY(!alarms.Overview().unacknowledged);
    }
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    // Read afresh: the shared file offset stands at the end of what was written.
    QFile written(captured.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLocal8Bit(written.readAll()), QString());
}

void TestAlarmAnnunciation::unacknowledgedNoticesAreBounded() {
    // An alarm that comes and goes every two minutes while nobody acknowledges anything.
    Fixture f;
    std::vector<int> announced;
    std::vector<int> withdrawn;
    struct Spy : AlarmOutlet {
        std::vector<int>& announced;
        std::vector<int>& withdrawn;
        Spy(std::vector<int>& a, std::vector<int>& w) : announced(a), withdrawn(w) {}
        void Announce(const AlarmNotice& notice) override { announced.push_back(notice.id); }
        // NoticeTimes can leave this out because AlarmOutlet has a default for it; here the
        // withdrawals are what is being tested.
        void Withdraw(int id) override { withdrawn.push_back(id); }
    };
    f.alarms.AddOutlet(std::make_unique<Spy>(announced, withdrawn));
    const int raises = static_cast<int>(AlarmAnnunciation::kMaxOpenNotices) + 6;
    // A round takes 120 s, too slow for the limit of two notices a minute to hold any back, so
    // every raise is announced.
    for (int i = 0; i < raises; ++i) {
        f.Reply(true);
        f.now += 60s;
        f.Reply(false);
        f.now += 60s;
    }
    QCOMPARE(static_cast<int>(announced.size()), raises);
    // The oldest six closed, in order; the newest still open and acknowledged together.
    QCOMPARE(withdrawn, std::vector<int>(announced.begin(), announced.begin() + 6));
    // Acknowledging withdraws the notices still open. With the six withdrawn earlier that makes
    // one withdrawal per raise, the newest last.
    f.alarms.AcknowledgeAll();
    QCOMPARE(static_cast<int>(withdrawn.size()), raises);
    QCOMPARE(withdrawn.back(), announced.back());
}

void TestAlarmAnnunciation::overviewAndTooltipFollowTheStates() {
    AlarmAnnunciation alarms;
    QCOMPARE(alarms.Overview().picture, AlarmPicture::kNormal);
    QCOMPARE(AlarmToolTip(alarms.Overview()), QStringLiteral("Lumacor：正常"));
    std::vector<std::uint8_t> reply = StatusReply(true);
    // A bit in the next state byte gives a second alarm, so the tooltip's order can be checked:
    // the text for byte 3 comes before that for byte 4.
    reply[4] = 0x80;  // K1
    alarms.OnStatusReply(reply, Settings(1, 0));
    QCOMPARE(alarms.Overview().picture, AlarmPicture::kUnacknowledged);
    QCOMPARE(AlarmToolTip(alarms.Overview()),
             QStringLiteral("Lumacor：报警未确认\n控母过压\nK1跳闸"));
    alarms.AcknowledgeAll();
    QCOMPARE(alarms.Overview().picture, AlarmPicture::kAcknowledged);
    QVERIFY(!alarms.Overview().unacknowledged);
    alarms.SetMuted(true);
    // The loss takes over the picture and the title, but the two acknowledged alarms stay listed,
    // as no reply has cleared them. Muting adds a closing line and does not acknowledge anything.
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

QTEST_MAIN(TestAlarmAnnunciation)
#include "test_alarm_annunciation.moc"
