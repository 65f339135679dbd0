#pragma once

#include <QString>
#include <array>
#include <chrono>
#include <optional>

#include "alarms/alarm_annunciation.h"
#include "app/panel_recording.h"
#include "app/reply_freshness.h"
#include "panel/session_settings.h"
#include "platform/display_texts.h"
#include "protocol/fault_latch.h"
#include "protocol/field_text.h"
#include "protocol/receive_buffer.h"
#include "protocol/requests.h"
#include "serial/cms_comm.h"
#include "windows/port_dialog.h"
#include "windows/setpoint_texts.h"

namespace lumacor {

class RecordWindows;
namespace sharing {
class PanelSnapshot;
}

// The main window: shows what the polls bring in, owns COM1 while no other window does, and
// opens the other windows from its five buttons.
//
// Polling: timer 1 sends the measurement request, timer 2 the status request; each tick
// empties the receive buffer, sends, stops its own timer and starts the other, so one request
// leaves every second. Replies are recognised by length and CRC alone and decoded into the
// display texts, which reach the controls in one step.
//
// Faults of the port are reported once each: a failed send or a vanished device shows one stop
// box, later ticks keep the rhythm and try quietly to reopen the port, and polling resumes by
// itself once the device is back. A bare pseudo-terminal is the exception (MayReopenQuietly):
// once it has gone, only a button opens its name again.
class CMonitorDlg : public PortDialog {
    Q_OBJECT

  public:
    static constexpr int kMeasurementTimer = 1;
    static constexpr int kStatusTimer = 2;
    static constexpr int kPollPeriodMs = 1000;
    static constexpr std::chrono::milliseconds kPollPeriod{kPollPeriodMs};
    // The context-menu entry that turns the alarm sound off and on again.
    static constexpr int kAlarmSoundCommand = 0x0030;

    explicit CMonitorDlg(QWidget* parent = nullptr);

    const SessionSettings& Settings() const { return settings_; }
    const SetpointTexts& RememberedSetpointTexts() const { return setpointTexts_; }
    const platform::DisplayTexts& Texts() const { return texts_; }
    const ReceiveBuffer& Buffer() const { return buffer_; }
    const CMSComm& Port() const { return comm_; }
    // True while the fields of that kind of reply are drawn as old (greyed, texts kept).
    bool ShowsStale(ReplyKind kind) const { return freshness_.IsStale(kind); }
    // True while any of them are.
    bool ShowsStaleValues() const { return freshness_.AnyStale(); }
    // The alarm states of the status replies and their announcement (Ctrl+K acknowledges).
    AlarmAnnunciation& Alarms() { return alarms_; }

    // The windows that read the record, opened from the system menu and their keys.
    void SetRecordWindows(RecordWindows* windows) { recordWindows_ = windows; }
    // Where each intact reply and each change of 通讯中断 is shared (the Modbus server's
    // snapshot); none by default.
    void SetPanelSnapshot(sharing::PanelSnapshot* snapshot) { snapshot_ = snapshot; }

    // The receive handler of the port; public so that tests can deliver an event directly.
    void OnComm();

  signals:
    // A kind of reply went missing or came back; `communicationChanged` marks the change that
    // lost or restored the link as a whole.
    void ReplyFreshnessChanged(lumacor::FreshnessChange change);

  protected:
    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnCommand(int id) override;
    bool OnSysCommand(int id) override;

  private:
    using PollClock = std::chrono::steady_clock;
    // Starts a poll timer so that its tick comes at `due`.
    void StartPollTimer(int id, PollClock::time_point due);
    // Sends one poll, reopening the port first if it is closed; returns what failed, if anything.
    std::optional<QString> SendPoll(RequestFrame& request, std::size_t replyLength);
    void DecodeReply(std::size_t length);
    // Empties the receive buffer for the next poll.
    void EmptyBuffer();
    void ShowTexts(const FieldTexts& texts);
    void ApplyFreshness(std::optional<FreshnessChange> change);
    void ReportSerialFault(const QString& description);
    void ShowMessage(const QString& text);
    // Runs `step`; a SerialError becomes its description.
    template <class Step>
    std::optional<QString> Attempt(Step&& step);

    // The buttons.
    void OnSettings();
    void OnSetpoints();
    void OnRemoteControl();
    void OnBattery(BatteryGroup group);
    void SuspendPolling();
    void ReopenPortAndResume();

    platform::DisplayTexts texts_;
    CMSComm comm_;
    SessionSettings settings_;
    SetpointTexts setpointTexts_;
    // Built here rather than at the opening, so that no tick can send from a frame that was
    // never built.
    RequestFrame measurementRequest_ = MeasurementRequest(1);
    RequestFrame statusRequest_ = StatusRequest(1);
    ReceiveBuffer buffer_{kMeasurementReplyLength};
    std::optional<std::size_t> takenReply_;           // the length of the reply taken from buffer_
    std::array<PollClock::time_point, 3> pollDue_{};  // by timer id: when its tick should come
    ReplyFreshness freshness_;
    FaultLatch<> faultReported_;
    PanelRecording recording_;  // hands copies of what the polls bring to the record
    bool faultBoxOpen_ = false;
    AlarmAnnunciation alarms_;
    RecordWindows* recordWindows_ = nullptr;
    sharing::PanelSnapshot* snapshot_ = nullptr;
};

}  // namespace lumacor
