#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>

#include "serial/cms_comm.h"

namespace lumacor {

// The wait of a window that has just taken the port: until the line has been silent for one
// frame gap (3.5 character times at its bit rate), whatever arrives is the tail of a reply
// meant for the window that held the port before, and is read and thrown away; then the line
// is quiet and the window's first request may go out. A line that never falls silent is
// waited for no longer than the longest reply it can carry, plus the gap.
//
// The owner starts it after each successful opening and, while Waiting(), hands its port's
// receive events to Discard() instead of its own receive step. quiet() is raised once per
// Start(), from the event loop.
class QuietLineWait : public QObject {
    Q_OBJECT

  public:
    explicit QuietLineWait(CMSComm& comm, QObject* parent = nullptr);

    void Start(int baudRate, std::size_t longestReply);
    // Ends a wait without raising quiet(): the port it watched is gone.
    void Cancel();
    bool Waiting() const { return waiting_; }

    // The receive step while waiting: reads what arrived, drops it, and counts the gap afresh.
    // Throws SerialError as CMSComm::Input() does.
    void Discard();

  signals:
    void quiet();

  private:
    void OnGapElapsed();
    void Finish();

    CMSComm& comm_;
    QTimer gap_;
    QTimer bound_;
    bool waiting_ = false;
};

}  // namespace lumacor
