/*
 * Judges the monitor window from outside through two hooks, an event filter on the poll timers and
 * a slot on the port's OnComm signal. A tick closes the previous poll and sets the length expected
 * of the next. Receive events in between mark the poll as decoded and compare the shown texts with
 * a fresh decode of the same bytes. The last accepted texts are carried along, so a change without
 * a decode stands out. The history of genuine replies has its own lock because another thread
 * fills it.
 */
#include "soak/soak_observer.h"

#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <array>

#include "panel/measurement_decoder.h"
#include "app/monitor_dialog.h"
#include "panel/status_decoder.h"
#include "platform/window_timers.h"
#include "protocol/requests.h"

namespace lumacor::soak {

namespace {

constexpr std::array<std::size_t, 2> kReplyLengths{kMeasurementReplyLength, kStatusReplyLength};

}  // namespace

void GenuineReplies::Add(std::vector<std::uint8_t> reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
    if (replies_.size() > kKept) {
        replies_.pop_front();
    }
}

// Lengths are compared too, so a matching prefix is not enough; an empty history contains nothing.
bool GenuineReplies::Contains(std::span<const std::uint8_t> reply) const {
    std::lock_guard lock(mutex_);
    return std::any_of(replies_.begin(), replies_.end(), [&](const std::vector<std::uint8_t>& r) {
        return std::equal(r.begin(), r.end(), reply.begin(), reply.end());
    });
}

PollObserver::PollObserver(CMonitorDlg& window, const GenuineReplies& genuine)
    : window_(window), genuine_(genuine), lastVerified_(window.Texts().All()) {
    // Connected after the window's own handler, so this runs once the window has dealt with
    // the event.
    connect(&window_.Port(), &CMSComm::OnComm, this, &PollObserver::AfterReceiveEvent);
}

int PollObserver::PollTimerId(const QObject* object) const {
    for (int id : {CMonitorDlg::kMeasurementTimer, CMonitorDlg::kStatusTimer}) {
        // The null check keeps a null object from matching a timer lookup that yields null.
        if (object != nullptr && object == window_.Timers().Timer(id)) {
            return id;
        }
    }
    return 0;
}

bool PollObserver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Timer) {
        if (const int id = PollTimerId(watched)) {
            // Before the tick runs: the buffer still holds what the ending poll brought.
            ClosePoll();
            ++tally_.ticks;
            // Set only after ClosePoll, which still needs the old length.
            expectedLength_ =
                id == CMonitorDlg::kMeasurementTimer ? kMeasurementReplyLength : kStatusReplyLength;
            decodedThisPoll_ = false;
        }
    }
    return QObject::eventFilter(watched, event);
}

void PollObserver::ClosePoll() {
    if (window_.Texts().All() != lastVerified_) {
        ++tally_.changedWithoutDecode;
        NoteProblem(QStringLiteral("the shown texts changed while no reply was decoded"));
        // Taken as the new baseline, so one change is counted once and not again at each tick.
        lastVerified_ = window_.Texts().All();
    }
    if (expectedLength_ == 0) {
        return;
    }
    ++tally_.pollsClosed;
    const std::size_t received = window_.Buffer().ReceivedCount();
    // The decode flag goes first, since a full count alone does not show success. With 20 bytes
    // expected and nothing decoded, 21 is an overrun, 20 a bad CRC, 7 incomplete and 0 no reply.
    if (decodedThisPoll_) {
        ++(expectedLength_ == kMeasurementReplyLength ? tally_.measurementDecoded
                                                      : tally_.statusDecoded);
    } else if (received > expectedLength_) {
        ++tally_.rejectedOverrun;
    } else if (received == expectedLength_) {
        ++tally_.rejectedBadCrc;
    } else if (received > 0) {
        ++tally_.incomplete;
    } else {
        ++tally_.noReply;
    }
}

void PollObserver::AfterReceiveEvent() {
    const ReceiveBuffer& buffer = window_.Buffer();
    tally_.maxBufferStored = std::max<std::uint64_t>(tally_.maxBufferStored, buffer.Bytes().size());
    const std::optional<std::size_t> length = RecogniseReply(buffer, kReplyLengths);
    if (!length) {
        return;
    }
    ++tally_.decodeEvents;
    // A reply of the other kind is still checked below but does not count as this poll's answer.
    if (*length == expectedLength_) {
        decodedThisPoll_ = true;
    }
    CheckShownTexts(buffer.Bytes().first(*length));
}

void PollObserver::CheckShownTexts(std::span<const std::uint8_t> reply) {
    ++tally_.decodesChecked;
    if (!genuine_.Contains(reply)) {
        // Damaged on the line yet with a matching CRC: the window had no way to tell.
        ++tally_.notGenuine;
        NoteProblem(
            QStringLiteral("a decoded %1-byte reply was not one the unit built").arg(reply.size()));
    }
    const FieldTexts expected = reply.size() == kMeasurementReplyLength
                                    ? DecodeMeasurementReply(reply, window_.Settings())
                                    : DecodeStatusReply(reply, window_.Settings());
    for (const FieldText& field : expected) {
        const QString text = QString::fromStdString(field.text);
        // Both the stored text and the control's own text must match, so a control left out of
        // date is caught.
        if (window_.Texts().Text(field.controlId) != text ||
            window_.ControlText(field.controlId) != text) {
            ++tally_.textMismatches;
            NoteProblem(QStringLiteral("control %1 shows \"%2\", the reply gives \"%3\"")
                            .arg(field.controlId)
                            .arg(window_.ControlText(field.controlId), text));
        }
    }
    // Updated even after a mismatch, so ClosePoll does not report the same texts again.
    lastVerified_ = window_.Texts().All();
}

void PollObserver::NoteProblem(const QString& what) {
    if (tally_.firstProblem.isEmpty()) {
        tally_.firstProblem = what;
    }
}

}  // namespace lumacor::soak
