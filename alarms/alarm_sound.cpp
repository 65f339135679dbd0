// Alarm sounds: the freedesktop sound theme through libcanberra, repeated while unacknowledged.
#include <QDir>
#include <QGuiApplication>
#include <QFileInfo>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "alarms/desktop_alarm_outlets.h"

#ifdef LUMACOR_HAVE_CANBERRA
#include <canberra.h>
#endif

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace lumacor {

namespace {

class SoundOutlet : public AlarmOutlet {
  public:
    SoundOutlet(SoundPlayer player, std::chrono::milliseconds repeat) : player_(std::move(player)) {
        repeat_.setInterval(repeat);
        QObject::connect(&repeat_, &QTimer::timeout, [this] { player_(repeatSound_); });
    }

    void Announce(const AlarmNotice& notice) override {
        if (muted_) {
            return;
        }
        player_(notice.communicationLost ? kCommunicationLostSound : kAlarmSound);
        if (repeat_.isActive()) {
            repeat_.start();  // the next repeat counts from this sound
        }
    }

    void Show(const AlarmOverview& overview) override {
        muted_ = overview.muted;
        repeatSound_ = overview.communicationLost ? kCommunicationLostSound : kAlarmSound;
        if (overview.unacknowledged && !muted_) {
            if (!repeat_.isActive()) {
                repeat_.start();
            }
        } else {
            repeat_.stop();
        }
    }

  private:
    SoundPlayer player_;
    QTimer repeat_;
    std::string_view repeatSound_ = kAlarmSound;
    bool muted_ = false;
};

#ifdef LUMACOR_HAVE_CANBERRA

// libcanberra on a thread of its own: opening a sound device or a sound server may take its
// time or hang, and the window thread must never wait for it. Only the latest request is
// kept, so a stuck device cannot pile sounds up.
class CanberraThread {
  public:
    CanberraThread() : shared_(std::make_shared<Shared>()) {
        // Read here, on the window thread; the sound thread only uses the copy.
        shared_->applicationId = QGuiApplication::desktopFileName().toStdString();
        thread_ = std::thread([shared = shared_] { Run(*shared); });
    }
    ~CanberraThread() {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
        }
        shared_->wake.notify_all();
        std::unique_lock lock(shared_->mutex);
        const bool ended = shared_->wake.wait_for(lock, std::chrono::seconds(1),
                                                  [this] { return shared_->ended; });
        lock.unlock();
        // A device that hangs keeps its thread; the shared state outlives this object.
        ended ? thread_.join() : thread_.detach();
    }

    void Play(std::string_view eventId) {
        {
            std::lock_guard lock(shared_->mutex);
            shared_->request = std::string(eventId);
        }
        shared_->wake.notify_all();
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        std::optional<std::string> request;
        std::string applicationId;  // the desktop entry's name, which the sound server shows
        bool stopping = false;
        bool ended = false;
    };

    static void Run(Shared& shared) {
        ca_context* context = nullptr;
        if (ca_context_create(&context) == CA_SUCCESS) {
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Lumacor",
                                    CA_PROP_APPLICATION_ID, shared.applicationId.c_str(), nullptr);
        } else {
            context = nullptr;
        }
        std::unique_lock lock(shared.mutex);
        while (true) {
            shared.wake.wait(lock, [&] { return shared.stopping || shared.request; });
            if (shared.stopping) {
                break;
            }
            const std::string eventId = std::move(*shared.request);
            shared.request.reset();
            lock.unlock();
            if (context != nullptr) {
                // A failure (no device, no theme) is not a fault: the alarm is shown anyway.
                ca_context_cancel(context, 1);
                ca_context_play(context, 1, CA_PROP_EVENT_ID, eventId.c_str(),
                                CA_PROP_EVENT_DESCRIPTION, "Lumacor alarm", nullptr);
            }
            lock.lock();
        }
        lock.unlock();
        if (context != nullptr) {
            ca_context_destroy(context);
        }
        lock.lock();
        shared.ended = true;
        shared.wake.notify_all();
    }

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Whether there is anything to play on: a sound server's socket or a playback device. Without
// either, libcanberra's ALSA backend would write its failure to standard error at every sound.
bool SoundDeviceThere() {
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsSet("CANBERRA_DRIVER") || qEnvironmentVariableIsSet("PULSE_SERVER")) {
        return true;  // the user chose; trust it
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/pulse/native"))) {
        return true;
    }
    return !QDir(QStringLiteral("/dev/snd"))
                .entryList({QStringLiteral("pcmC*D*p")}, QDir::System)
                .isEmpty();
#else
    return true;
#endif
}

#endif

}  // namespace

#ifdef Q_OS_WIN
namespace {
// The system's sounds, which the user may have set in the control panel. MessageBeep returns at
// once and plays asynchronously.
void PlaySystemSound(std::string_view eventId) {
    MessageBeep(eventId == kCommunicationLostSound ? MB_ICONHAND : MB_ICONEXCLAMATION);
}
}  // namespace
#endif

std::unique_ptr<AlarmOutlet> CreateSoundOutlet(SoundPlayer player,
                                               std::chrono::milliseconds repeat) {
    if (!player) {
#if defined(Q_OS_WIN)
        player = PlaySystemSound;
#elif defined(LUMACOR_HAVE_CANBERRA)
        if (!SoundDeviceThere()) {
            return nullptr;
        }
        auto sound = std::make_shared<CanberraThread>();
        player = [sound](std::string_view eventId) { sound->Play(eventId); };
#else
        return nullptr;
#endif
    }
    return std::make_unique<SoundOutlet>(std::move(player), repeat);
}

}  // namespace lumacor
