// The tray icon and the task bar's request for attention.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <array>
#include <optional>

#include "alarms/alarm_pictures.h"
#include "alarms/desktop_alarm_outlets.h"
#include "alarms/tray_messages.h"

namespace lumacor {

namespace {

class TrayOutlet : public AlarmOutlet {
  public:
    TrayOutlet(AlarmRequests requests, QWidget* window, bool withMessages)
        : requests_(std::move(requests)), window_(window) {
        if (withMessages) {
            messages_.emplace(
                [this](const QString& title, const QString& text, TrayMessages::Kind kind) {
                    icon_.showMessage(title, text,
                                      kind == TrayMessages::Kind::kCritical
                                          ? QSystemTrayIcon::Critical
                                          : QSystemTrayIcon::Warning);
                },
                requests_.acknowledgeNotice);
            QObject::connect(&icon_, &QSystemTrayIcon::messageClicked,
                             [this] { messages_->Clicked(); });
        }
        QAction* acknowledge = menu_.addAction(QStringLiteral("确认全部报警"));
        QObject::connect(acknowledge, &QAction::triggered, [this] { requests_.acknowledgeAll(); });
        mute_ = menu_.addAction(QStringLiteral("报警静音"));
        mute_->setCheckable(true);
        QObject::connect(mute_, &QAction::triggered,
                         [this](bool checked) { requests_.setMuted(checked); });
        menu_.addSeparator();
        QAction* show = menu_.addAction(QStringLiteral("显示主窗口"));
        QObject::connect(show, &QAction::triggered, [this] { ShowWindow(); });
        icon_.setContextMenu(&menu_);
        QObject::connect(&icon_, &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Trigger) {
                                 ShowWindow();
                             }
                         });
        icon_.setIcon(AlarmPictureIcon(AlarmPicture::kNormal));  // shown without one, Qt warns
        icon_.show();
    }

    void Announce(const AlarmNotice& notice) override {
        if (messages_) {
            messages_->Announce(notice);
        }
    }

    void Withdraw(int noticeId) override {
        if (messages_) {
            messages_->Withdraw(noticeId);
        }
    }

    void Show(const AlarmOverview& overview) override {
        icon_.setIcon(AlarmPictureIcon(overview.picture));
        icon_.setToolTip(AlarmToolTip(overview));
        mute_->setChecked(overview.muted);
    }

  private:
    void ShowWindow() {
        if (window_) {
            window_->showNormal();
            window_->raise();
            window_->activateWindow();
        }
    }

    AlarmRequests requests_;
    QPointer<QWidget> window_;
    QMenu menu_;
    QAction* mute_ = nullptr;
    QSystemTrayIcon icon_;
    std::optional<TrayMessages> messages_;
};

class AttentionOutlet : public AlarmOutlet {
  public:
    explicit AttentionOutlet(QWidget* window) : window_(window) {}
    void Announce(const AlarmNotice&) override {
        if (window_) {
            QApplication::alert(window_);
        }
    }

  private:
    QPointer<QWidget> window_;
};

}  // namespace

std::unique_ptr<AlarmOutlet> CreateTrayOutlet(AlarmRequests requests, QWidget* window,
                                              bool withMessages) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return nullptr;
    }
    return std::make_unique<TrayOutlet>(std::move(requests), window, withMessages);
}

std::unique_ptr<AlarmOutlet> CreateAttentionOutlet(QWidget* window) {
    return std::make_unique<AttentionOutlet>(window);
}

void AddDesktopOutlets(AlarmAnnunciation& annunciation, QWidget* window) {
    std::unique_ptr<AlarmOutlet> notifications = CreateNotificationOutlet(annunciation.Requests());
    // Where the desktop has no notifications (Windows), the tray's messages stand in for them.
    const bool trayMessages = notifications == nullptr;
    std::array outlets{std::move(notifications), CreateSoundOutlet(),
                       CreateTrayOutlet(annunciation.Requests(), window, trayMessages),
                       CreateAttentionOutlet(window)};
    for (std::unique_ptr<AlarmOutlet>& outlet : outlets) {
        if (outlet) {
            annunciation.AddOutlet(std::move(outlet));
        }
    }
}

}  // namespace lumacor
