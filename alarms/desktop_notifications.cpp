// Desktop notifications through the freedesktop notification service on the session bus.
#include "alarms/desktop_alarm_outlets.h"

#ifdef LUMACOR_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <map>
#include <optional>
#include <set>
#include <vector>
#endif

namespace lumacor {

#ifdef LUMACOR_HAVE_QTDBUS

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kAcknowledgeAction = QStringLiteral("acknowledge");
constexpr uchar kCriticalUrgency = 2;
constexpr int kCallTimeoutMs = 5000;
// How long the program's end waits for the service: to learn the ids of notifications still
// being opened, and to take the closings. A service that does not answer in that time does
// not hold up the exit.
constexpr int kExitWaitMs = 1000;
constexpr int kExitPollMs = 5;

// Waits until every call has its answer or the deadline passes; the answers arrive on the
// bus connection's own thread, so no event loop needs to run here.
void AwaitAnswers(const std::vector<QDBusPendingCall>& calls, const QDeadlineTimer& deadline) {
    for (const QDBusPendingCall& call : calls) {
        while (!call.isFinished() && !deadline.hasExpired()) {
            QThread::msleep(kExitPollMs);
        }
    }
}

// Whether this session has a bus, told without connecting to it: where the bus library
// looks, its address in the environment or the socket in the user's run-time folder.
bool SessionBusAnnounced() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

class NotificationOutlet : public QObject, public AlarmOutlet {
    Q_OBJECT

  public:
    explicit NotificationOutlet(AlarmRequests requests) : requests_(std::move(requests)) {}

    // The program is ending: no notification may stay on the desktop with a "确认" that
    // nothing answers any more.
    ~NotificationOutlet() override {
        if (!bus_ || !bus_->isConnected()) {
            return;  // nothing was shown
        }
        const QDeadlineTimer deadline(kExitWaitMs);
        std::vector<QDBusPendingCall> opening;
        for (const auto& [noticeId, call] : opening_) {
            opening.push_back(call);
        }
        AwaitAnswers(opening, deadline);
        std::vector<uint> shown;
        for (const auto& [noticeId, serverId] : serverIds_) {
            shown.push_back(serverId);
        }
        for (const QDBusPendingCall& call : opening) {
            const QDBusPendingReply<uint> reply = call;
            if (call.isFinished() && !reply.isError()) {
                shown.push_back(reply.value());
            }
        }
        std::vector<QDBusPendingCall> closing;
        for (const uint serverId : shown) {
            closing.push_back(bus_->asyncCall(CloseCall(serverId), kExitWaitMs));
        }
        AwaitAnswers(closing, deadline);
    }

    void Announce(const AlarmNotice& notice) override {
        if (!Connected()) {
            return;  // no service: notifications are a comfort, not a fault
        }
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        // The freedesktop notification protocol types the urgency as a byte; an int is ignored.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kCriticalUrgency));
        hints.insert(QStringLiteral("category"), QStringLiteral("device.error"));
        hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
        hints.insert(QStringLiteral("suppress-sound"), true);  // the program sounds itself
        call << QStringLiteral("Lumacor") << 0U << QStringLiteral("dialog-warning")
             << notice.summary << notice.body
             << QStringList{kAcknowledgeAction, QStringLiteral("确认")} << hints
             << 0;  // never expires: an alarm stays until acknowledged
        const int noticeId = notice.id;
        const QDBusPendingCall pending = bus_->asyncCall(call, kCallTimeoutMs);
        opening_.emplace(noticeId, pending);
        auto* watcher = new QDBusPendingCallWatcher(pending, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, noticeId] { OnNotifyAnswered(*watcher, noticeId); });
    }

    void Withdraw(int noticeId) override {
        if (!bus_ || !bus_->isConnected()) {
            return;  // nothing was shown
        }
        const auto shown = serverIds_.find(noticeId);
        if (shown == serverIds_.end()) {
            withdrawnEarly_.insert(noticeId);  // closed once the service has answered
            return;
        }
        Close(shown->second);
        serverIds_.erase(shown);
    }

  private slots:
    void OnActionInvoked(uint serverId, const QString& action) {
        if (action != kAcknowledgeAction) {
            return;
        }
        for (const auto& [noticeId, id] : serverIds_) {
            if (id == serverId) {
                requests_.acknowledgeNotice(noticeId);
                return;
            }
        }
    }

    // Closed by the operator or the service: the alarm stays unacknowledged, the
    // notification is not sent again.
    void OnNotificationClosed(uint serverId, uint /*reason*/) {
        std::erase_if(serverIds_,
                      [serverId](const auto& entry) { return entry.second == serverId; });
    }

  private:
    // The session bus, connected at the first notice rather than at start: a run without
    // alarms has no bus connection and no thread of it. Tried once.
    bool Connected() {
        if (!bus_) {
            bus_ = QDBusConnection::sessionBus();
            bus_->connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                          SLOT(OnActionInvoked(uint, QString)));
            bus_->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                          SLOT(OnNotificationClosed(uint, uint)));
        }
        return bus_->isConnected();
    }

    void OnNotifyAnswered(QDBusPendingCallWatcher& watcher, int noticeId) {
        watcher.deleteLater();
        opening_.erase(noticeId);
        const QDBusPendingReply<uint> reply = watcher;
        const bool early = withdrawnEarly_.erase(noticeId) > 0;
        if (reply.isError()) {
            return;  // no service: notifications are a comfort, not a fault
        }
        if (early) {
            Close(reply.value());
        } else {
            serverIds_[noticeId] = reply.value();
        }
    }

    static QDBusMessage CloseCall(uint serverId) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("CloseNotification"));
        call << serverId;
        return call;
    }

    void Close(uint serverId) { bus_->call(CloseCall(serverId), QDBus::NoBlock); }

    std::optional<QDBusConnection> bus_;
    AlarmRequests requests_;
    std::map<int, uint> serverIds_;            // by notice id, while the notification is shown
    std::set<int> withdrawnEarly_;             // withdrawn before the service said its id
    std::map<int, QDBusPendingCall> opening_;  // by notice id, until the service has answered
};

}  // namespace

std::unique_ptr<AlarmOutlet> CreateNotificationOutlet(AlarmRequests requests) {
    if (!SessionBusAnnounced()) {
        return nullptr;
    }
    return std::make_unique<NotificationOutlet>(std::move(requests));
}

#else

std::unique_ptr<AlarmOutlet> CreateNotificationOutlet(AlarmRequests) {
    return nullptr;
}

#endif

}  // namespace lumacor

#ifdef LUMACOR_HAVE_QTDBUS
#include "desktop_notifications.moc"
#endif
