/*
 * Keeps one repeating QTimer per id and passes its ticks to the single handler given at
 * construction. SetTimer creates the timer on an id's first use; KillTimer only stops it, so the
 * entry stays for a later restart.
 */
#include "platform/window_timers.h"

#include <QTimer>

namespace lumacor::platform {

WindowTimers::WindowTimers(Handler onTimer, QObject* parent)
    : QObject(parent), onTimer_(std::move(onTimer)) {}

void WindowTimers::SetTimer(int id, int milliseconds) {
    QTimer*& timer = timers_[id];
    if (timer == nullptr) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setObjectName(QStringLiteral("timer %1").arg(id));
        // Connected once, at creation, so setting the id again never makes one tick arrive twice.
        connect(timer, &QTimer::timeout, this, [this, id] { onTimer_(id); });
    }
    timer->start(milliseconds);
}

void WindowTimers::KillTimer(int id) {
    if (const auto found = timers_.find(id); found != timers_.end()) {
        found->second->stop();
    }
}

bool WindowTimers::IsTimerActive(int id) const {
    const QTimer* timer = Timer(id);
    return timer != nullptr && timer->isActive();
}

const QTimer* WindowTimers::Timer(int id) const {
    const auto found = timers_.find(id);
    return found == timers_.end() ? nullptr : found->second;
}

}  // namespace lumacor::platform
