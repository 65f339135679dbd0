// Alarm sounds: the freedesktop sound theme through libcanberra, repeated while unacknowledged.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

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

// libcanberra, loaded at the first sound rather than at start: a run that sounds no alarm
// never maps it and the libraries it brings (vorbis, ogg, tdb, ltdl). The header gives the
// types and names; the functions are looked up in the library.
class Canberra {
  public:
    // Loads the library and opens a context; nothing when either fails, and `why` says which.
    static std::unique_ptr<Canberra> Open(const std::string& applicationId, QString& why) {
        std::unique_ptr<Canberra> canberra(new Canberra);
        if (!canberra->Resolve(why)) {
            return nullptr;
        }
        if (canberra->create_(&canberra->context_) != CA_SUCCESS) {
            canberra->context_ = nullptr;
            return nullptr;  // no sound system: as without a device, nothing to tell
        }
        canberra->changeProps_(canberra->context_, CA_PROP_APPLICATION_NAME, "Lumacor",
                               CA_PROP_APPLICATION_ID, applicationId.c_str(), nullptr);
        return canberra;
    }

    Canberra(const Canberra&) = delete;
    Canberra& operator=(const Canberra&) = delete;
    ~Canberra() {
        if (context_ != nullptr) {
            destroy_(context_);
        }
    }

    void Play(const std::string& eventId) {
        // A failure (no device, no theme) is not a fault: the alarm is shown anyway.
        cancel_(context_, 1);
        play_(context_, 1, CA_PROP_EVENT_ID, eventId.c_str(), CA_PROP_EVENT_DESCRIPTION,
              "Lumacor alarm", nullptr);
    }

  private:
    Canberra() = default;

    bool Resolve(QString& why) {
        // Kept loaded: what it started (a sound server's connection) lives with the context.
        QLibrary library(QStringLiteral("canberra"), 0);
        if (!library.load()) {
            why = library.errorString();
            return false;
        }
        const auto resolve = [&library, &why](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                library.resolve(name));
            if (function == nullptr) {
                why = library.errorString();
            }
            return function != nullptr;
        };
        return resolve(create_, "ca_context_create") &&
               resolve(changeProps_, "ca_context_change_props") &&
               resolve(cancel_, "ca_context_cancel") && resolve(play_, "ca_context_play") &&
               resolve(destroy_, "ca_context_destroy");
    }

    int (*create_)(ca_context**) = nullptr;
    int (*changeProps_)(ca_context*, ...) = nullptr;
    int (*cancel_)(ca_context*, uint32_t) = nullptr;
    int (*play_)(ca_context*, uint32_t, ...) = nullptr;
    int (*destroy_)(ca_context*) = nullptr;
    ca_context* context_ = nullptr;
};

// libcanberra on a thread of its own, from the first sound on: opening a sound device or a sound
// server may take its time or hang, and the window thread must never wait for it. Only the latest
// request is kept, so a stuck device cannot pile sounds up.
class CanberraThread {
  public:
    CanberraThread() : shared_(std::make_shared<Shared>()) {
        // Read here, on the window thread; the sound thread only uses the copy.
        shared_->applicationId = QGuiApplication::desktopFileName().toStdString();
    }
    ~CanberraThread() {
        if (!thread_.joinable()) {
            return;  // never sounded
        }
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
        // Started with the first sound, as the library is loaded then.
        if (!thread_.joinable()) {
            thread_ = std::thread([shared = shared_] { Run(*shared); });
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
        std::unique_ptr<Canberra> canberra;
        bool tried = false;
        std::unique_lock lock(shared.mutex);
        while (true) {
            shared.wake.wait(lock, [&] { return shared.stopping || shared.request; });
            if (shared.stopping) {
                break;
            }
            const std::string eventId = std::move(*shared.request);
            shared.request.reset();
            lock.unlock();
            if (!std::exchange(tried, true)) {
                // Without the library there is no sound: said once, on standard error, as
                // the program's other notices; the alarms are shown all the same.
                QString why;
                canberra = Canberra::Open(shared.applicationId, why);
                if (!why.isEmpty()) {
                    std::fprintf(stderr, "lumacor: %s\n",
                                 qUtf8Printable(QStringLiteral("报警声音无法播放：%1").arg(why)));
                }
            }
            if (canberra) {
                canberra->Play(eventId);
            }
            lock.lock();
        }
        lock.unlock();
        canberra.reset();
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
