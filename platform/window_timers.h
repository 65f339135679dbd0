#pragma once

#include <QObject>
#include <functional>
#include <map>

class QTimer;

namespace lumacor::platform {

// Timers by id on one window. A timer repeats until it is killed, like a window timer; setting
// an id that runs already restarts it with the new period. Each id is one precise QTimer: the
// default coarse timer may drift by 5 %, which would let the polling cycle wander.
class WindowTimers : public QObject {
    Q_OBJECT

  public:
    using Handler = std::function<void(int id)>;

    explicit WindowTimers(Handler onTimer, QObject* parent = nullptr);

    void SetTimer(int id, int milliseconds);
    // Stops the timer; nothing happens for an id that is not running.
    void KillTimer(int id);
    bool IsTimerActive(int id) const;
    // The timer behind an id once it was set, for inspection; nullptr before.
    const QTimer* Timer(int id) const;

  private:
    Handler onTimer_;
    std::map<int, QTimer*> timers_;
};

}  // namespace lumacor::platform
