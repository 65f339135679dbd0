// The tray icon and the task bar's request for attention.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <array>
#include <memory>
#include <optional>
#include <vector>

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

namespace {

// Owns an outlet of the window's thread, as a child of the window: the outlet ends with the
// window, on its thread, while the application is still whole (left to the application's own
// teardown, a tray icon's end takes a lock that the teardown holds, and the program hangs).
class OutletHolder : public QObject {
  public:
    OutletHolder(std::unique_ptr<AlarmOutlet> outlet, QObject* window)
        : QObject(window), outlet_(std::move(outlet)) {}
    AlarmOutlet& Outlet() { return *outlet_; }

  private:
    std::unique_ptr<AlarmOutlet> outlet_;
};

// Feeds the held outlet from an annunciation on another thread: each call goes over as a
// queued call, so the annunciation never waits for the window's thread. Calls still on their
// way when the window goes are dropped with it.
class WindowThreadOutlet : public AlarmOutlet {
  public:
    explicit WindowThreadOutlet(OutletHolder* holder) : holder_(holder) {}
    void Announce(const AlarmNotice& notice) override {
        Post([notice](AlarmOutlet& outlet) { outlet.Announce(notice); });
    }
    void Withdraw(int noticeId) override {
        Post([noticeId](AlarmOutlet& outlet) { outlet.Withdraw(noticeId); });
    }
    void Show(const AlarmOverview& overview) override {
        Post([overview](AlarmOutlet& outlet) { outlet.Show(overview); });
    }

  private:
    template <class Call>
    void Post(Call call) {
        OutletHolder* const holder = holder_;
        QMetaObject::invokeMethod(
            holder, [holder, call] { call(holder->Outlet()); }, Qt::QueuedConnection);
    }

    OutletHolder* holder_;
};

}  // namespace

std::unique_ptr<AlarmOutlet> OnWindowThread(std::unique_ptr<AlarmOutlet> outlet, QObject* window) {
    return std::make_unique<WindowThreadOutlet>(new OutletHolder(std::move(outlet), window));
}

void AddDesktopOutlets(AlarmAnnunciation& annunciation, QWidget* window) {
    const bool elsewhere = annunciation.thread() != window->thread();
    const auto onAnnunciationThread = [&annunciation, elsewhere](const auto& work) {
        if (elsewhere) {
            QMetaObject::invokeMethod(&annunciation, work, Qt::BlockingQueuedConnection);
        } else {
            work();
        }
    };
    // Made on the annunciation's thread: the notifications take the service's signals there,
    // the sound's repetition is a timer of that thread.
    bool notifications = false;
    onAnnunciationThread([&annunciation, &notifications] {
        std::unique_ptr<AlarmOutlet> notification =
            CreateNotificationOutlet(annunciation.Requests());
        notifications = notification != nullptr;
        for (std::unique_ptr<AlarmOutlet>& outlet :
             std::array{std::move(notification), CreateSoundOutlet()}) {
            if (outlet) {
                annunciation.AddOutlet(std::move(outlet));
            }
        }
    });
    // Made here, on the window's thread, where they must live. Where the desktop has no
    // notifications (Windows), the tray's messages stand in for them.
    std::vector<std::unique_ptr<AlarmOutlet>> ofTheWindow;
    for (std::unique_ptr<AlarmOutlet>& outlet :
         std::array{CreateTrayOutlet(annunciation.Requests(), window, !notifications),
                    CreateAttentionOutlet(window)}) {
        if (outlet) {
            ofTheWindow.push_back(elsewhere ? OnWindowThread(std::move(outlet), window)
                                            : std::move(outlet));
        }
    }
    onAnnunciationThread([&annunciation, &ofTheWindow] {
        for (std::unique_ptr<AlarmOutlet>& outlet : ofTheWindow) {
            annunciation.AddOutlet(std::move(outlet));
        }
    });
}

}  // namespace lumacor
