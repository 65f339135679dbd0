/*
 * Plays the desktop's notification service on a test bus: the exported slots record what callers
 * send, and a simulated click goes back as a signal. Ids are positions in the list of recorded
 * calls, counted from 1, so entries must not be removed or reordered while an id is in use. The
 * object is exported from construction on, but owns the service name only between Start and Stop.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

namespace lumacor::test {

inline const QString kNotificationService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kNotificationPath = QStringLiteral("/org/freedesktop/Notifications");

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
    explicit NotificationService(const QString& address)
        : bus_(
              QDBusConnection::connectToBus(address, QStringLiteral("test-notification-service"))) {
        bus_.registerObject(kNotificationPath, this, QDBusConnection::ExportAllSlots);
    }
    ~NotificationService() override {
        Stop();
        bus_.unregisterObject(kNotificationPath);
        // QtDBus keeps connections by name for the whole process, so the name is released here for
        // a later instance to connect afresh.
        QDBusConnection::disconnectFromBus(bus_.name());
    }

    bool Start() { return bus_.registerService(kNotificationService); }
    void Stop() { bus_.unregisterService(kNotificationService); }

    // As the operator's click on an action of a shown notification.
    void InvokeAction(uint id, const QString& label) {
        const NotifyCall& call = CallOf(id);
        const qsizetype at = call.actions.indexOf(label);
        // Actions alternate key and label, so a label has an odd index: in {"open", "Open window"}
        // the label is at 1 and its key at 0. A failed check returns before any signal is sent.
        QVERIFY2(at > 0 && at % 2 == 1, "no such action label");
        QDBusMessage signal =
            QDBusMessage::createSignal(kNotificationPath, kNotificationService, "ActionInvoked");
        signal << id << call.actions.at(at - 1);
        bus_.send(signal);
    }

    const NotifyCall& CallOf(uint id) const { return notifies.at(static_cast<qsizetype>(id) - 1); }

    QList<NotifyCall> notifies;
    QList<uint> closed;

  public slots:
    uint Notify(const QString& /*app*/, uint /*replaces*/, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout) {
        // Taken before the append, so the first call gets 0 + 1 = 1. The replaced id is ignored:
        // an update is recorded as a further call.
        const uint id = static_cast<uint>(notifies.size()) + 1;
        notifies.append({id, summary, body, actions, hints, timeout});
        return id;
    }
    // Only notes the id; the recorded call stays, which keeps later ids valid.
    void CloseNotification(uint id) { closed.append(id); }
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

  private:
    QDBusConnection bus_;
};

}  // namespace lumacor::test
