// Desktop notifications through the freedesktop notification service on the session bus.
#include "alarms/desktop_alarm_outlets.h"

#ifdef LUMACOR_HAVE_QTDBUS
#include <QDBusConnection>
#include <QGuiApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <map>
#include <set>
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

class NotificationOutlet : public QObject, public AlarmOutlet {
    Q_OBJECT

  public:
    NotificationOutlet(QDBusConnection bus, AlarmRequests requests)
        : bus_(std::move(bus)), requests_(std::move(requests)) {
        bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(OnActionInvoked(uint, QString)));
        bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(OnNotificationClosed(uint, uint)));
    }

    void Announce(const AlarmNotice& notice) override {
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
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, watcher, noticeId] { OnNotifyAnswered(*watcher, noticeId); });
    }

    void Withdraw(int noticeId) override {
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
    void OnNotifyAnswered(QDBusPendingCallWatcher& watcher, int noticeId) {
        watcher.deleteLater();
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

    void Close(uint serverId) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("CloseNotification"));
        call << serverId;
        bus_.call(call, QDBus::NoBlock);
    }

    QDBusConnection bus_;
    AlarmRequests requests_;
    std::map<int, uint> serverIds_;  // by notice id, while the notification is shown
    std::set<int> withdrawnEarly_;   // withdrawn before the service said its id
};

}  // namespace

std::unique_ptr<AlarmOutlet> CreateNotificationOutlet(AlarmRequests requests) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return nullptr;
    }
    return std::make_unique<NotificationOutlet>(std::move(bus), std::move(requests));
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
