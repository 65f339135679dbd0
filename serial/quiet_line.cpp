#include "serial/quiet_line.h"

#include <chrono>

#include "protocol/line_timing.h"
#include "serial/serial_error.h"

namespace lumacor {

namespace {

int WholeMilliseconds(std::chrono::microseconds duration) {
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(duration).count());
}

}  // namespace

QuietLineWait::QuietLineWait(CMSComm& comm, QObject* parent) : QObject(parent), comm_(comm) {
    for (QTimer* timer : {&gap_, &bound_}) {
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&gap_, &QTimer::timeout, this, &QuietLineWait::OnGapElapsed);
    connect(&bound_, &QTimer::timeout, this, &QuietLineWait::Finish);
}

void QuietLineWait::Start(int baudRate, std::size_t longestReply) {
    waiting_ = true;
    gap_.setInterval(WholeMilliseconds(FrameGap(baudRate)));
    gap_.start();
    bound_.start(WholeMilliseconds(QuietLineBound(longestReply, baudRate)));
}

void QuietLineWait::Cancel() {
    waiting_ = false;
    gap_.stop();
    bound_.stop();
}

void QuietLineWait::Discard() {
    comm_.Input();
    if (waiting_) {
        gap_.start();
    }
}

void QuietLineWait::OnGapElapsed() {
    // The gap timer and the port's notice can both be due when the thread was busy; bytes that
    // are already waiting mean the line was not silent after all.
    try {
        if (comm_.PortOpen() && !comm_.Input().isEmpty()) {
            gap_.start();
            return;
        }
    } catch (const SerialError&) {
        // The port went away meanwhile: the owner's next use of it meets the fault.
    }
    Finish();
}

void QuietLineWait::Finish() {
    if (!waiting_) {
        return;
    }
    Cancel();
    emit quiet();
}

}  // namespace lumacor
