#pragma once

#include <QApplication>
#include <QTimer>
#include <functional>

namespace lumacor::test {

// Runs `act` on the next modal window of type T once it is up, from inside its own loop:
// tests use it to operate a window that a handler shows with exec(). Gives up after
// `timeoutMs`, so a window that never opens does not hang the test.
template <class T>
void WhenModalOpens(std::function<void(T*)> act, int timeoutMs = 5000) {
    auto* poll = new QTimer;
    auto waited = std::make_shared<int>(0);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act, waited, timeoutMs] {
        *waited += poll->interval();
        if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->stop();
            poll->deleteLater();
            act(window);
        } else if (*waited > timeoutMs) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
}

}  // namespace lumacor::test
