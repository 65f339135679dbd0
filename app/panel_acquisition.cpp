#include "app/panel_acquisition.h"

#include <QScopeGuard>
#include <array>
#include <utility>

#include "alarms/alarm_record.h"
#include "history/history_records.h"
#include "serial/line_settings.h"
#include "serial/port_operations.h"
#include "serial/reopen_policy.h"
#include "serial/reply_collection.h"
#include "serial/serial_error.h"

namespace lumacor {

namespace {

// Tested in this order: a measurement reply still arriving may pass through 21 bytes.
constexpr std::array<std::size_t, 2> kExpectedReplies{kMeasurementReplyLength, kStatusReplyLength};

// Runs `step`; a SerialError becomes its description.
template <class Step>
std::optional<QString> Attempt(Step&& step) {
    try {
        std::forward<Step>(step)();
        return std::nullopt;
    } catch (const SerialError& error) {
        return error.Description();
    }
}

ReplyKind KindOf(std::size_t length) {
    return length == kMeasurementReplyLength ? ReplyKind::kMeasurement : ReplyKind::kStatus;
}

}  // namespace

PanelAcquisition::PanelAcquisition(const WindowContext& context, QObject* parent)
    : QObject(parent), comm_(context.ports, this), recording_(context) {
    connect(&alarms_, &AlarmAnnunciation::acknowledged, this,
            [recorder = context.recorder](const AlarmAcknowledgement& acknowledgement) {
                RecordAcknowledgement(recorder, acknowledgement);
            });
    // One receive event per chunk of a reply, the last byte of either reply at once.
    comm_.SetHandOverLengths({kMeasurementReplyLength, kStatusReplyLength});
    connect(&comm_, &CMSComm::OnComm, this, [this] { Forward(Receive()); });
    for (const int id : {kMeasurementTimer, kStatusTimer}) {
        QTimer& timer = TimerOf(id);
        // The default coarse timer may drift by 5 %.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, this, [this, id] { Forward(Tick(id)); });
    }
}

PanelAcquisition::~PanelAcquisition() = default;

void PanelAcquisition::AddReplyObserver(ReplyObserver observer) {
    const std::lock_guard lock(observersMutex_);
    observers_.push_back(std::move(observer));
}

void PanelAcquisition::OpenLine(const QString& lineSettings) {
    // The notices name the device the port opened or tried, however the opening went.
    const auto named = qScopeGuard([this] { alarms_.SetDevice(comm_.Device()); });
    OpenSerialPort(comm_, lineSettings, [this](const QString& text) { Notice(text); });
}

std::optional<QString> PanelAcquisition::Open() {
    return Attempt([this] { OpenLine(LineSettingsText(settings_.baudIndex)); });
}

void PanelAcquisition::Forward(const Reports& reports) {
    if (!reports.notices.isEmpty() || reports.fault) {
        emit reported(reports);
    }
}

void PanelAcquisition::Notice(const QString& text) {
    if (notices_ != nullptr) {
        notices_->append(text);
    } else {
        emit reported({{text}, std::nullopt});
    }
}

template <class Step>
PanelAcquisition::Reports PanelAcquisition::Gathering(Step&& step) {
    Reports reports;
    QStringList* const outer = std::exchange(notices_, &reports.notices);
    reports.fault = std::forward<Step>(step)();
    notices_ = outer;
    return reports;
}

PanelAcquisition::Reports PanelAcquisition::Start() {
    return Gathering([this] { return Started(); });
}

std::optional<QString> PanelAcquisition::Started() {
    const std::optional<QString> failure =
        Attempt([this] { OpenLine(QString::fromLatin1(LineSettingsTable[0])); });
    measurementRequest_ = MeasurementRequest(1);
    // A port that failed to open does not stop the cycle: its ticks retry the opening quietly.
    StartPollTimer(kMeasurementTimer, PollClock::now() + kPollPeriod);
    statusRequest_ = StatusRequest(settings_.address);
    EmptyBuffer();
    return Report(failure);
}

PanelAcquisition::Reports PanelAcquisition::Tick(int id) {
    return Gathering([this, id] { return Ticked(id); });
}

std::optional<QString> PanelAcquisition::Ticked(int id) {
    if (id != kMeasurementTimer && id != kStatusTimer) {
        return std::nullopt;
    }
    const bool measurement = id == kMeasurementTimer;
    // A tick delivered before its time (by hand) counts from when it ran.
    const PollClock::time_point due =
        std::min(pollDue_[static_cast<std::size_t>(id)], PollClock::now());
    // Emptying the buffer ends the poll before this one: unanswered now, it is missed.
    ApplyFreshness(freshness_.OnPoll(measurement ? ReplyKind::kMeasurement : ReplyKind::kStatus));
    recording_.OnPollEnd(buffer_);
    EmptyBuffer();
    const std::optional<QString> failure =
        measurement ? SendPoll(measurementRequest_, kMeasurementReplyLength)
                    : SendPoll(statusRequest_, kStatusReplyLength);
    StopTimer(id);
    StartPollTimer(measurement ? kStatusTimer : kMeasurementTimer, due + kPollPeriod);
    return Report(failure);
}

void PanelAcquisition::StartPollTimer(int id, PollClock::time_point due) {
    // A tick runs a millisecond or two after it was due; counting the next period from when it
    // ran would add that to every poll. So each start aims at one period after the tick was
    // due. Far behind (less than half a period left), it starts afresh rather than send two
    // polls back to back.
    const PollClock::time_point now = PollClock::now();
    if (due - now < kPollPeriod / 2) {
        due = now + kPollPeriod;
    }
    pollDue_[static_cast<std::size_t>(id)] = due;
    TimerOf(id).start(std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
}

void PanelAcquisition::StopTimer(int id) {
    if (id == kMeasurementTimer || id == kStatusTimer) {
        TimerOf(id).stop();
    }
}

bool PanelAcquisition::TimerActive(int id) const {
    return (id == kMeasurementTimer || id == kStatusTimer) && TimerOf(id).isActive();
}

std::optional<QString> PanelAcquisition::SendPoll(RequestFrame& request, std::size_t replyLength) {
    SetRequestAddress(request, settings_.address);
    const std::optional<QString> failure = Attempt([&] {
        if (!comm_.PortOpen() && MayReopenQuietly(comm_)) {
            OpenLine(LineSettingsText(settings_.baudIndex));
        }
        comm_.ExpectReply(replyLength);  // handed over in one event, not at each length it passes
        SendFrame(comm_, request);
    });
    if (!failure) {
        faultReported_.Pass();
    }
    return failure;
}

PanelAcquisition::Reports PanelAcquisition::Receive() {
    return Gathering([this] { return Received(); });
}

std::optional<QString> PanelAcquisition::Received() {
    const std::optional<QString> failure =
        Attempt([this] { CollectInput(comm_, buffer_, kExpectedReplies); });
    // Recognised outside the attempt, from the buffer itself: a read that fails (the port
    // closed under a receive event) leaves no half-set result behind. GCC 12 at -O2 left the
    // engaged flag of an optional assigned inside the attempt uninitialised on the path of the
    // exception, which took a zero-length "reply" and then the real one a second time.
    const std::optional<std::size_t> length = RecogniseReply(buffer_, kExpectedReplies);
    // The buffer keeps a reply until the next poll empties it, so any later event (the device
    // going away, an empty receive) finds it intact again: each reply is taken once.
    if (length && length != takenReply_) {
        takenReply_ = length;
        TakeReply(*length);
    }
    if (failure) {
        return Report(failure);
    }
    if (comm_.CommEvent() == comm_event::kDeviceLost) {
        return Report(comm_.FaultDescription());
    }
    return std::nullopt;
}

void PanelAcquisition::EmptyBuffer() {
    buffer_.Clear();
    takenReply_.reset();
}

void PanelAcquisition::TakeReply(std::size_t length) {
    const auto reply = buffer_.Bytes().first(length);
    const ReplyKind kind = KindOf(length);
    recording_.OnReply(reply, settings_);
    const QByteArray frame(reinterpret_cast<const char*>(reply.data()),
                           static_cast<qsizetype>(reply.size()));
    Notify({kind, frame, history::NowMs()});
    if (kind == ReplyKind::kStatus) {
        alarms_.OnStatusReply(reply, settings_);
    }
    ApplyFreshness(freshness_.OnReply(kind));
    // A quiet panel's status reply is the same at every poll: waking the window's thread to
    // find nothing to change costs more than the rest of the reply.
    ShownReply& shown = shown_[static_cast<std::size_t>(kind)];
    if (shown.frame != frame || shown.settings != settings_) {
        shown = {frame, settings_};
        emit replyReceived(frame, settings_);
    }
}

void PanelAcquisition::Notify(const IntactReply& reply) {
    const std::lock_guard lock(observersMutex_);
    for (const ReplyObserver& observer : observers_) {
        observer(reply);
    }
}

void PanelAcquisition::ApplyFreshness(std::optional<FreshnessChange> change) {
    if (!change) {
        return;
    }
    recording_.OnFreshnessChanged(*change);
    // Communication lost: whichever kind of reply went missing first, until all are back.
    alarms_.SetCommunicationLost(freshness_.AnyStale());
    emit freshnessChanged(*change);
}

std::optional<QString> PanelAcquisition::Report(const std::optional<QString>& description) {
    // One report a fault; cleared by the next send that succeeds.
    if (!description || !faultReported_.Report()) {
        return std::nullopt;
    }
    return WithReopenAdvice(comm_, *description);
}

void PanelAcquisition::Suspend() {
    freshness_.OnPollingSuspended();
    StopTimer(kMeasurementTimer);
    StopTimer(kStatusTimer);
    comm_.SetPortOpen(false);
}

PanelAcquisition::Reports PanelAcquisition::Resume() {
    return Gathering([this] { return Resumed(); });
}

std::optional<QString> PanelAcquisition::Resumed() {
    faultReported_.Pass();
    const std::optional<QString> failure = Open();
    // The reopening drops whatever was arriving: the poll in flight is not the unit's miss.
    freshness_.OnPollingSuspended();
    StartPollTimer(kMeasurementTimer, PollClock::now() + kPollPeriod);
    return Report(failure);
}

void PanelAcquisition::ChangeSettings(const SessionSettings& settings) {
    const SessionSettings before = std::exchange(settings_, settings);
    recording_.OnSettingsChanged(before, settings_);
}

void PanelAcquisition::Shutdown() {
    StopTimer(kMeasurementTimer);
    StopTimer(kStatusTimer);
    // The transports' notifiers belong to this thread: they go with the port, here.
    comm_.SetPortOpen(false);
}

}  // namespace lumacor
