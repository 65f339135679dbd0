#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace lumacor {

// One announcement: what a desktop notification shows, and what its sound is.
struct AlarmNotice {
    int id = 0;       // the annunciation's own number, for withdrawing and acknowledging
    QString summary;  // the alarm's text, or several joined, or "报警频繁：…"
    QString body;     // time and device
    bool communicationLost = false;
};

// At a glance: what the tray icon shows.
enum class AlarmPicture { kNormal, kUnacknowledged, kAcknowledged, kCommunicationLost };

struct AlarmOverview {
    AlarmPicture picture = AlarmPicture::kNormal;
    QStringList activeTexts;         // alarms whose condition is present, first raised first
    bool unacknowledged = false;     // something is still to be acknowledged
    bool communicationLost = false;  // ... and communication lost is among it
    bool muted = false;
};

// What an outlet may ask of the annunciation: the operator acted on it.
struct AlarmRequests {
    std::function<void(int noticeId)> acknowledgeNotice;
    std::function<void()> acknowledgeAll;
    std::function<void(bool muted)> setMuted;
};

// One desktop means of announcing alarms (notification, sound, tray icon, task bar). Each is
// optional: an outlet whose service or device is missing does nothing, reports nothing and
// never blocks the window thread.
class AlarmOutlet {
  public:
    virtual ~AlarmOutlet() = default;
    // A raise to announce; called at most once a second.
    virtual void Announce(const AlarmNotice& notice) { (void)notice; }
    // Everything the notice announced has been acknowledged.
    virtual void Withdraw(int noticeId) { (void)noticeId; }
    // The overall state after any change.
    virtual void Show(const AlarmOverview& overview) { (void)overview; }
};

}  // namespace lumacor
