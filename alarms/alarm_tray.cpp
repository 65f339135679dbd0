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

// Clicks go out through requests_, and the state to display comes in through Show, which sets
// picture, tooltip and mute mark together. It owns widgets, so it must be made and used on the
// window's thread.
class TrayOutlet : public AlarmOutlet {
  public:
    TrayOutlet(AlarmRequests requests, QWidget* window, bool withMessages)
        : requests_(std::move(requests)), window_(window) {
        if (withMessages) {
            // The callback keeps `this` and uses icon_, so the object must stay at one address;
            // CreateTrayOutlet puts it on the heap for good.
            messages_.emplace(
                [this](const QString& title, const QString& text, TrayMessages::Kind kind) {
                    icon_.showMessage(title, text,
                                      kind == TrayMessages::Kind::kCritical
                                          ? QSystemTrayIcon::Critical
                                          : QSystemTrayIcon::Warning);
                },
                requests_.acknowledgeNotice);
            // Connected only when messages_ has been filled, so the click handler can use it
            // without a test.
            QObject::connect(&icon_, &QSystemTrayIcon::messageClicked,
                             [this] { messages_->Clicked(); });
        }
        QAction* acknowledge = menu_.addAction(QStringLiteral("确认全部报警"));
        QObject::connect(acknowledge, &QAction::triggered, [this] { requests_.acknowledgeAll(); });
        mute_ = menu_.addAction(QStringLiteral("报警静音"));
        mute_->setCheckable(true);
        // Listens to triggered, which a user's click emits and setChecked does not. With toggled,
        // the setChecked in Show would come back as a new mute request.
        QObject::connect(mute_, &QAction::triggered,
                         [this](bool checked) { requests_.setMuted(checked); });
        menu_.addSeparator();
        QAction* show = menu_.addAction(QStringLiteral("显示主窗口"));
        QObject::connect(show, &QAction::triggered, [this] { ShowWindow(); });
        // The icon does not take ownership of the menu. menu_ is declared before icon_ and so is
        // destroyed after it.
        icon_.setContextMenu(&menu_);
        QObject::connect(&icon_, &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Only a plain click opens the window; a request for the context menu
                             // arrives with another reason and must not.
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
        // The QPointer becomes null when the window is destroyed, so a late click on the icon does
        // nothing.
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

// Reacts to new notices only. QApplication::alert does nothing while the window is active, and
// without a duration the request lasts until the window is activated.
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
    // Null means there is no tray, so callers must test the result, as AddDesktopOutlets does.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return nullptr;
    }
    return std::make_unique<TrayOutlet>(std::move(requests), window, withMessages);
}

std::unique_ptr<AlarmOutlet> CreateAttentionOutlet(QWidget* window) {
    return std::make_unique<AttentionOutlet>(window);
}

namespace {

// An outlet of the window's own thread (the tray icon, the task bar), fed from an annunciation
// on another: each call goes over as a queued call, so the annunciation never waits for the
// window's thread, and the outlet ends there too once the last call has run.
class WindowThreadOutlet : public AlarmOutlet {
  public:
    explicit WindowThreadOutlet(AlarmOutlet* outlet) : outlet_(outlet) {}
    ~WindowThreadOutlet() override {
        Post([](AlarmOutlet&) {});  // the last copy of the outlet goes there
    }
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
        // The queued call holds its own share of the outlet, so the outlet lives at least until
        // the call has run. Calls posted from one thread run in the order posted, which keeps a
        // Withdraw behind its Announce.
        QMetaObject::invokeMethod(
            qApp, [outlet = outlet_, call] { call(*outlet); }, Qt::QueuedConnection);
    }

    std::shared_ptr<AlarmOutlet> outlet_;
};

}  // namespace

// Works in three passes: notifications and sound on the annunciation's thread, tray and task bar
// on this one, then handing the latter over. Call it on the window's thread; if the annunciation
// has another, that thread must be running its event loop, or the blocking calls never return.
void AddDesktopOutlets(AlarmAnnunciation& annunciation, QWidget* window) {
    const bool elsewhere = annunciation.thread() != window->thread();
    const auto onAnnunciationThread = [&annunciation, elsewhere](const auto& work) {
        if (elsewhere) {
            // Blocking lets the work capture locals by reference and makes `notifications` ready
            // to read afterwards. Within one thread such a call would deadlock, hence the direct
            // call in the other branch.
            QMetaObject::invokeMethod(&annunciation, work, Qt::BlockingQueuedConnection);
        } else {
            work();
        }
    };
    // Made on the annunciation's thread: the notifications take the service's signals there,
    // the sound's repetition is a timer of that thread.
    bool notifications = false;
    onAnnunciationThread([&annunciation, &notifications] {
        std::unique_ptr<AlarmOutlet> notification = CreateNotificationOutlet(annunciation.Requests());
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
    std::vector<AlarmOutlet*> ofTheWindow;
    // Needs the result of the first pass: the tray shows messages only if no notification outlet
    // was made.
    for (std::unique_ptr<AlarmOutlet>& outlet :
         std::array{CreateTrayOutlet(annunciation.Requests(), window, !notifications),
                    CreateAttentionOutlet(window)}) {
        if (outlet) {
            // From here until the last pass the bare pointer is the outlet's only owner.
            ofTheWindow.push_back(outlet.release());
        }
    }
    onAnnunciationThread([&annunciation, elsewhere, &ofTheWindow] {
        for (AlarmOutlet* outlet : ofTheWindow) {
            // Across threads the annunciation gets a wrapper that forwards each call; on the same
            // thread it owns the outlet directly.
            annunciation.AddOutlet(elsewhere ? std::make_unique<WindowThreadOutlet>(outlet)
                                             : std::unique_ptr<AlarmOutlet>(outlet));
        }
    });
}

}  // namespace lumacor
