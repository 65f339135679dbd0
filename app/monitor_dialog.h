#pragma once

#include <QString>
#include <QThread>
#include <array>
#include <chrono>
#include <optional>
#include <type_traits>

#include "alarms/alarm_annunciation.h"
#include "app/panel_acquisition.h"
#include "app/reply_freshness.h"
#include "panel/session_settings.h"
#include "platform/display_texts.h"
#include "protocol/field_text.h"
#include "protocol/receive_buffer.h"
#include "serial/cms_comm.h"
#include "windows/port_dialog.h"
#include "windows/setpoint_texts.h"
#include "windows/window_context.h"

namespace lumacor {

class RecordWindows;

// The main window: shows what the polls bring in and opens the other windows from its five
// buttons. The polls themselves are made by its PanelAcquisition, on a thread of its own, so
// that a stalled display never holds up the poll cycle or the record: the window only shows
// what the acquisition hands it, and hands the port over to each sub-window while it is open
// (the acquisition closes it first and takes it back after).
//
// Faults of the port are reported once each: a failed send or a vanished device shows one stop
// box, later ticks keep the rhythm and try quietly to reopen the port, and polling resumes by
// itself once the device is back. A bare pseudo-terminal is the exception (MayReopenQuietly):
// once it has gone, only a button opens its name again.
class CMonitorDlg : public PortDialog {
    Q_OBJECT

  public:
    static constexpr int kMeasurementTimer = PanelAcquisition::kMeasurementTimer;
    static constexpr int kStatusTimer = PanelAcquisition::kStatusTimer;
    static constexpr std::chrono::milliseconds kPollPeriod = PanelAcquisition::kPollPeriod;
    static constexpr int kPollPeriodMs = static_cast<int>(kPollPeriod.count());
    // The context-menu entry that turns the alarm sound off and on again (checked while the
    // sound is off), and the one that acknowledges every alarm, as Ctrl+K does.
    static constexpr int kAlarmSoundCommand = 0x0030;
    static constexpr int kAcknowledgeCommand = 0x0050;

    // Its port and those of the sub-windows it opens go through `context`.
    explicit CMonitorDlg(const WindowContext& context, QWidget* parent = nullptr);
    ~CMonitorDlg() override;

    const SessionSettings& Settings() const { return settings_; }
    const SetpointTexts& RememberedSetpointTexts() const { return setpointTexts_; }
    const platform::DisplayTexts& Texts() const { return texts_; }
    // The acquisition's port and receive buffer, for tests: read them while the cycle is idle.
    const ReceiveBuffer& Buffer() const { return acquisition_->Buffer(); }
    const CMSComm& Port() const { return acquisition_->Port(); }
    // The poll cycle; AddReplyObserver() is its hook for whoever shares the replies.
    PanelAcquisition& Acquisition() { return *acquisition_; }
    // The poll timers (1 and 2) are the acquisition's: these reach them there.
    bool IsTimerActive(int id) const;
    void KillTimer(int id);
    // True while the fields of that kind of reply are drawn as old (greyed, texts kept).
    bool ShowsStale(ReplyKind kind) const { return stale_[static_cast<std::size_t>(kind)]; }
    // True while any of them are.
    bool ShowsStaleValues() const { return stale_[0] || stale_[1]; }
    // The alarm states of the status replies and their announcement (Ctrl+K acknowledges).
    // They live on the acquisition's thread: add outlets before the window opens, and reach
    // them afterwards through InAlarms().
    AlarmAnnunciation& Alarms() { return acquisition_->Alarms(); }
    // Runs `look` on the alarms, on their thread, and returns what it returns.
    template <class Look>
    auto InAlarms(Look&& look) {
        return OnAcquisition([&] { return look(acquisition_->Alarms()); });
    }

    // The windows that read the record, opened from the system menu and their keys.
    void SetRecordWindows(RecordWindows* windows) { recordWindows_ = windows; }
    // Where each intact reply and each change of 通讯中断 is shared (the Modbus server's
    // snapshot); none by default.

    // The receive handler of the port, run on the acquisition's thread; public so that tests
    // can deliver an event directly.
    void OnComm();

  signals:
    // A kind of reply went missing or came back; `communicationChanged` marks the change that
    // lost or restored the link as a whole.
    void replyFreshnessChanged(lumacor::FreshnessChange change);

  protected:
    bool OnInitDialog() override;
    void OnTimer(int id) override;
    void OnCommand(int id) override;
    bool OnSysCommand(int id) override;

  private:
    // Runs `work` on the acquisition's thread and waits for it. The acquisition never waits
    // for this thread, so the two cannot deadlock.
    template <class Work>
    auto OnAcquisition(Work&& work) const {
        using Result = std::invoke_result_t<Work>;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(acquisition_, std::forward<Work>(work),
                                      Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(acquisition_, std::forward<Work>(work),
                                      Qt::BlockingQueuedConnection, &result);
            return result;
        }
    }
    void OnReplyReceived(const QByteArray& frame, const SessionSettings& settings);
    void OnFreshnessChanged(const FreshnessChange& change);
    void ShowTexts(const FieldTexts& texts);
    void ShowReports(const PanelAcquisition::Reports& reports);
    void ReportSerialFault(const std::optional<QString>& text);
    void ShowMessage(const QString& text);
    void AcknowledgeAlarms();

    // The buttons.
    void OnSettings();
    void OnSetpoints();
    void OnRemoteControl();
    void OnBattery(BatteryGroup group);
    void SuspendPolling();
    void ReopenPortAndResume();

    const WindowContext context_;
    platform::DisplayTexts texts_;
    SessionSettings settings_;
    SetpointTexts setpointTexts_;
    std::array<bool, 2> stale_{};  // by ReplyKind, as last drawn
    bool faultBoxOpen_ = false;
    RecordWindows* recordWindows_ = nullptr;
    QThread acquisitionThread_;
    PanelAcquisition* acquisition_;  // lives on acquisitionThread_
};

}  // namespace lumacor
