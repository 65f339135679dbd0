#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "alarms/alarm_annunciation.h"
#include "app/panel_recording.h"
#include "app/reply_freshness.h"
#include "panel/session_settings.h"
#include "protocol/fault_latch.h"
#include "protocol/receive_buffer.h"
#include "protocol/requests.h"
#include "serial/cms_comm.h"

namespace lumacor {

// The main window's poll cycle, on a thread of its own so that no stalled display can hold it
// up: it owns COM1 while no other window does, sends the polls at their rhythm, takes each
// intact reply out of the receive buffer once, hands it to the record and the reply
// observers and the alarm annunciation at once, and to the window by a queued signal
// (replyReceived). Freshness is followed here too, its changes recorded as communication lost
// and restored and announced as such.
//
// Polling: timer 1 sends the measurement request, timer 2 the status request; each tick
// empties the receive buffer, sends, stops its own timer and starts the other, so one request
// leaves every second. Replies are recognised by length and CRC alone.
//
// Everything below "On the acquisition's thread" runs there only: the window calls it with a
// blocking queued call (it never waits the other way round, so the two cannot deadlock). A
// fault of the port is reported once: returned to the window's call that met it, or, met by
// the cycle itself, sent with faultReported(); it is reported again only after a send that
// succeeded, or when the operator asks for an opening (Resume).
class PanelAcquisition : public QObject {
    Q_OBJECT

  public:
    static constexpr int kMeasurementTimer = 1;
    static constexpr int kStatusTimer = 2;
    static constexpr std::chrono::milliseconds kPollPeriod{1000};

    // An intact measurement or status reply: the whole frame, CRC checked, and when it came.
    struct IntactReply {
        ReplyKind kind;
        QByteArray frame;
        qint64 timeMs;  // milliseconds since 1970-01-01 UTC
    };
    // Called on the acquisition's thread for each intact reply, once, in the order they came;
    // must not block (copy what it needs and return).
    using ReplyObserver = std::function<void(const IntactReply& reply)>;

    // What a step has for the operator: notices of the opening (exclamation boxes), then the
    // fault to report, if any.
    struct Reports {
        QStringList notices;
        std::optional<QString> fault;
    };

    // Its port opens COM1 through `context`'s table; what it takes in goes to its recorder.
    explicit PanelAcquisition(const WindowContext& context, QObject* parent = nullptr);
    ~PanelAcquisition() override;

    // Thread-safe, from any thread: `observer` sees every intact reply from now on.
    void AddReplyObserver(ReplyObserver observer);

    // On the acquisition's thread.
    // The first opening, and timer 1 started.
    Reports Start();
    // A tick of timer `id` (1 or 2; others do nothing).
    Reports Tick(int id);
    // The receive handler of the port.
    Reports Receive();
    // Another window takes the port: timers stopped, port closed.
    void Suspend();
    // The window takes the port back: reopened with the settings' line, timer 1 a period on.
    // The operator asked for it, so its failure is reported even if an earlier one was.
    Reports Resume();
    void StopTimer(int id);
    bool TimerActive(int id) const;
    // New settings from the operator; the change goes to the operations record.
    void ChangeSettings(const SessionSettings& settings);
    // Before the thread ends: timers stopped, port closed.
    void Shutdown();

    // For tests and the window's read-outs; read them while the cycle is idle.
    const CMSComm& Port() const { return comm_; }
    const ReceiveBuffer& Buffer() const { return buffer_; }
    const SessionSettings& Settings() const { return settings_; }
    // The alarm states of the status replies and their announcement; on this thread too, so
    // that no stalled display holds up a notification or a sound. Call it there.
    AlarmAnnunciation& Alarms() { return alarms_; }

  signals:
    // An intact reply, to be shown, with the settings it was taken under; only when it would
    // show something new: not when it is the same as the last of its kind, under the same
    // settings (the fields of the two kinds are apart, and a reply's texts come from its bytes
    // and the settings alone).
    void replyReceived(const QByteArray& frame, const lumacor::SessionSettings& settings);
    // A kind of reply went missing or came back.
    void freshnessChanged(const lumacor::FreshnessChange& change);
    // What the cycle met by itself (a tick, a receive event, a late check of the line).
    void reported(const lumacor::PanelAcquisition::Reports& reports);

  private:
    using PollClock = std::chrono::steady_clock;
    void StartPollTimer(int id, PollClock::time_point due);
    QTimer& TimerOf(int id) { return id == kMeasurementTimer ? measurementTimer_ : statusTimer_; }
    const QTimer& TimerOf(int id) const {
        return id == kMeasurementTimer ? measurementTimer_ : statusTimer_;
    }
    std::optional<QString> SendPoll(RequestFrame& request, std::size_t replyLength);
    // The open sequence with `lineSettings`, its notices gathered; throws SerialError.
    void OpenLine(const QString& lineSettings);
    std::optional<QString> Open();
    void EmptyBuffer();
    void TakeReply(std::size_t length);
    void ApplyFreshness(std::optional<FreshnessChange> change);
    std::optional<QString> Report(const std::optional<QString>& description);
    void Notify(const IntactReply& reply);
    void Notice(const QString& text);
    void Forward(const Reports& reports);
    // The steps themselves; each returns its fault to report.
    std::optional<QString> Started();
    std::optional<QString> Ticked(int id);
    std::optional<QString> Received();
    std::optional<QString> Resumed();
    // Runs a step, gathering its notices with its fault.
    template <class Step>
    Reports Gathering(Step&& step);

    CMSComm comm_;
    QTimer measurementTimer_{this};
    QTimer statusTimer_{this};
    SessionSettings settings_;
    // Built here rather than at the opening, so that no tick can send from a frame that was
    // never built.
    RequestFrame measurementRequest_ = MeasurementRequest(1);
    RequestFrame statusRequest_ = StatusRequest(1);
    ReceiveBuffer buffer_{kMeasurementReplyLength};
    std::optional<std::size_t> takenReply_;  // the length of the reply taken from buffer_
    // The last reply of each kind handed to the window (by ReplyKind), and its settings.
    struct ShownReply {
        QByteArray frame;
        SessionSettings settings;
    };
    std::array<ShownReply, kReplyKinds.size()> shown_;
    std::array<PollClock::time_point, 3> pollDue_{};  // by timer id: when its tick should come
    ReplyFreshness freshness_;
    FaultLatch<> faultReported_;
    QStringList* notices_ = nullptr;  // while a step gathers them
    PanelRecording recording_;        // hands copies of what the polls bring to the record
    AlarmAnnunciation alarms_{this};

    std::mutex observersMutex_;
    std::vector<ReplyObserver> observers_;
};

}  // namespace lumacor
