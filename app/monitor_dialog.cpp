#include "app/monitor_dialog.h"

#include <QShortcut>
#include <array>

#include "alarms/alarm_record.h"
#include "app/about_dialog.h"
#include "app/field_repaint.h"
#include "app/settings_dialog.h"
#include "panel/measurement_decoder.h"
#include "panel/status_decoder.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "platform/stale_look.h"
#include "records/record_windows.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"
#include "serial/line_settings.h"
#include "serial/port_operations.h"
#include "serial/reopen_policy.h"
#include "serial/reply_collection.h"
#include "serial/serial_error.h"
#include "sharing/panel_snapshot.h"
#include "windows/battery_dialog.h"
#include "windows/remote_control_dialog.h"
#include "windows/setpoint_dialog.h"

namespace lumacor {

namespace {

// Tested in this order: a measurement reply still arriving may pass through 21 bytes.
constexpr std::array<std::size_t, 2> kExpectedReplies{kMeasurementReplyLength, kStatusReplyLength};

// The fields of the states and the alarm list, with the caption and section a screen reader
// announces beside the text; the measured values take theirs from the panel's description.
struct DescribedState {
    int id;
    const char* caption;
    PanelPart part;
};

constexpr std::array<DescribedState, 5> kStateFields{{
    {ids::kAcLine1State, "一路交流状态", PanelPart::kAcLine1},
    {ids::kAcLine2State, "二路交流状态", PanelPart::kAcLine2},
    {ids::kSection1ChargeState, "充电状态", PanelPart::kSection1},
    {ids::kSection2ChargeState, "充电状态", PanelPart::kSection2},
    {ids::kAlarmList, "系统故障状态显示", PanelPart::kAlways},
}};

// "直流参数 一段 电池电流（安）": what a screen reader says of a field beside its value.
QString AccessibleDescription(PanelPart part, const QString& caption) {
    const QString box = QString::fromUtf8(SectionBox(part));
    return box.isEmpty() ? caption : box + QLatin1Char(' ') + caption;
}

constexpr std::array<std::pair<int, int>, 3> kButtonPictures{{
    {ids::kSettingsButton, ids::kSettingsPicture},
    {ids::kSetpointButton, ids::kSetpointPicture},
    {ids::kRemoteControlButton, ids::kRemoteControlPicture},
}};

}  // namespace

CMonitorDlg::CMonitorDlg(QWidget* parent) : PortDialog(MainDialogTemplate(), parent) {
    // The value itself stays the control's text, which screen readers read out.
    const auto describe = [this](int id, const QString& description) {
        texts_.Set(id, QString());
        if (QWidget* control = Control(id)) {
            control->setAccessibleDescription(description);
            MakeRepaintAlone(control);
        }
    };
    for (const MeasuredValue& value : MeasuredValues()) {
        describe(
            value.controlId,
            AccessibleDescription(value.part, QStringLiteral("%1（%2）")
                                                  .arg(QString::fromUtf8(value.caption),
                                                       QString::fromUtf8(UnitText(value.unit)))));
    }
    for (const DescribedState& field : kStateFields) {
        describe(field.id, AccessibleDescription(field.part, QString::fromUtf8(field.caption)));
    }
    setWindowIcon(platform::LoadIcon(ids::kProgramIcon));
    // One receive event per chunk of a reply, the last byte of either reply at once.
    comm_.SetHandOverLengths({kMeasurementReplyLength, kStatusReplyLength});
    connect(&comm_, &CMSComm::OnComm, this, &CMonitorDlg::OnComm);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), this), &QShortcut::activated,
            &alarms_, &AlarmAnnunciation::AcknowledgeAll);
    connect(&alarms_, &AlarmAnnunciation::acknowledged, this, &RecordAcknowledgement);
    connect(this, &CMonitorDlg::ReplyFreshnessChanged, this, &RecordFreshnessChange);
}

template <class Step>
std::optional<QString> CMonitorDlg::Attempt(Step&& step) {
    try {
        std::forward<Step>(step)();
        return std::nullopt;
    } catch (const SerialError& error) {
        return error.Description();
    }
}

bool CMonitorDlg::OnInitDialog() {
    texts_.PushTo(*this);
    for (const auto& [button, picture] : kButtonPictures) {
        SetButtonPicture(button, platform::LoadPicture(picture));
    }
    const QString aboutEntry = platform::LoadString(ids::kAboutMenuString);
    if (!aboutEntry.isEmpty()) {
        AppendSystemMenuEntry(ids::kAboutCommand, aboutEntry);
    }
    if (recordWindows_ != nullptr) {
        for (const RecordWindows::Entry& entry : RecordWindows::kEntries) {
            AppendSystemMenuEntry(entry.command, QString::fromUtf8(entry.text));
        }
        recordWindows_->AddShortcuts(this);
    }
    AppendSystemMenuEntry(kAlarmSoundCommand, QStringLiteral("报警声音 开/关"));
    setWindowIcon(platform::LoadIcon(ids::kProgramIcon));

    const std::optional<QString> failure = Attempt([this] {
        OpenSerialPort(comm_, QString::fromLatin1(LineSettingsTable[0]),
                       [this](const QString& text) { ShowMessage(text); });
    });
    measurementRequest_ = MeasurementRequest(1);
    // A port that failed to open does not stop the cycle: its ticks retry the opening quietly.
    StartPollTimer(kMeasurementTimer, PollClock::now() + kPollPeriod);
    statusRequest_ = StatusRequest(settings_.address);
    texts_.Set(ids::kAlarmList, QString());
    EmptyBuffer();
    if (failure) {
        ReportSerialFault(*failure);
    }
    return true;
}

void CMonitorDlg::OnTimer(int id) {
    if (id != kMeasurementTimer && id != kStatusTimer) {
        return;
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
    KillTimer(id);
    StartPollTimer(measurement ? kStatusTimer : kMeasurementTimer, due + kPollPeriod);
    // Reported only now that the cycle has moved on: the box's own loop keeps running the
    // timers, and a tick must not find its timer still pending there.
    if (failure) {
        ReportSerialFault(*failure);
    }
}

void CMonitorDlg::EmptyBuffer() {
    buffer_.Clear();
    takenReply_.reset();
}

void CMonitorDlg::StartPollTimer(int id, PollClock::time_point due) {
    // A tick runs a millisecond or two after it was due; counting the next period from when it
    // ran would add that to every poll. So each start aims at one period after the tick was
    // due. Far behind (less than half a period left), it starts afresh rather than send two
    // polls back to back.
    const PollClock::time_point now = PollClock::now();
    if (due - now < kPollPeriod / 2) {
        due = now + kPollPeriod;
    }
    pollDue_[static_cast<std::size_t>(id)] = due;
    SetTimer(id, static_cast<int>(
                     std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()));
}

std::optional<QString> CMonitorDlg::SendPoll(RequestFrame& request, std::size_t replyLength) {
    SetRequestAddress(request, settings_.address);
    const std::optional<QString> failure = Attempt([&] {
        if (!comm_.PortOpen() && MayReopenQuietly(comm_)) {
            OpenSerialPort(comm_, LineSettingsText(settings_.baudIndex),
                           [this](const QString& text) { ShowMessage(text); });
        }
        comm_.ExpectReply(replyLength);  // handed over in one event, not at each length it passes
        SendFrame(comm_, request);
    });
    if (!failure) {
        faultReported_.Pass();
    }
    return failure;
}

void CMonitorDlg::OnComm() {
    std::optional<std::size_t> length;
    const std::optional<QString> failure =
        Attempt([&] { length = CollectReply(comm_, buffer_, kExpectedReplies); });
    // The buffer keeps a reply until the next poll empties it, so any later event (the device
    // going away, an empty receive) finds it intact again: each reply is taken once.
    if (length && length != takenReply_) {
        takenReply_ = length;
        DecodeReply(*length);
    }
    if (failure) {
        ReportSerialFault(*failure);
    } else if (comm_.CommEvent() == comm_event::kDeviceLost) {
        ReportSerialFault(comm_.FaultDescription());
    }
}

void CMonitorDlg::DecodeReply(std::size_t length) {
    const auto reply = buffer_.Bytes().first(length);
    const bool measurement = length == kMeasurementReplyLength;
    recording_.OnReply(reply, settings_);
    if (snapshot_ != nullptr) {
        snapshot_->OnIntactReply(reply);
    }
    ShowTexts(measurement ? DecodeMeasurementReply(reply, settings_)
                          : DecodeStatusReply(reply, settings_));
    ApplyFreshness(freshness_.OnReply(measurement ? ReplyKind::kMeasurement : ReplyKind::kStatus));
    if (!measurement) {
        alarms_.OnStatusReply(reply, settings_);
    }
}

void CMonitorDlg::ShowTexts(const FieldTexts& texts) {
    for (const FieldText& field : texts) {
        texts_.Set(field.controlId, QString::fromStdString(field.text));
    }
    texts_.PushTo(*this);
}

void CMonitorDlg::ApplyFreshness(std::optional<FreshnessChange> change) {
    if (!change) {
        return;
    }
    for (const int id : FieldsOf(change->kind)) {
        // The last values stay visible, marked as old.
        platform::SetStaleLook(Control(id), change->stale);
    }
    // Communication lost: whichever kind of reply went missing first, until all are back.
    alarms_.SetCommunicationLost(freshness_.AnyStale());
    if (snapshot_ != nullptr) {
        snapshot_->SetCommunicationLost(freshness_.AnyStale());
    }
    emit ReplyFreshnessChanged(*change);
}

void CMonitorDlg::ReportSerialFault(const QString& description) {
    // One box a fault: the flag is set before the box opens, so ticks that run inside the
    // box's own loop stay quiet, and it is cleared by the next send that succeeds.
    if (faultBoxOpen_ || !faultReported_.Report()) {
        return;
    }
    // A device that comes back and goes again while the box is open must not stack a second
    // box on top of it.
    faultBoxOpen_ = true;
    platform::ShowStop(this, WithReopenAdvice(comm_, description));
    faultBoxOpen_ = false;
}

void CMonitorDlg::ShowMessage(const QString& text) {
    platform::ShowExclamation(this, text);
}

void CMonitorDlg::OnCommand(int id) {
    switch (id) {
        case ids::kSettingsButton:
            OnSettings();
            return;
        case ids::kSetpointButton:
            OnSetpoints();
            return;
        case ids::kRemoteControlButton:
            OnRemoteControl();
            return;
        case ids::kBattery1Button:
            OnBattery(BatteryGroup::kGroup1);
            return;
        case ids::kBattery2Button:
            OnBattery(BatteryGroup::kGroup2);
            return;
        default:
            platform::TemplateDialog::OnCommand(id);
            return;
    }
}

bool CMonitorDlg::OnSysCommand(int id) {
    if (recordWindows_ != nullptr && recordWindows_->OnSysCommand(id)) {
        return true;
    }
    if ((id & 0xFFF0) == kAlarmSoundCommand) {
        alarms_.SetMuted(!alarms_.Muted());
        return true;
    }
    if ((id & 0xFFF0) != ids::kAboutCommand) {
        return false;
    }
    CAboutDlg about(this);
    about.exec();
    return true;
}

void CMonitorDlg::OnSettings() {
    // Only timer 1 stops: pressed while timer 2 is pending, polling goes on behind the dialog.
    KillTimer(kMeasurementTimer);
    CSettingsDlg dialog(this);
    dialog.SetValues(settings_);
    if (dialog.exec() == QDialog::Accepted) {
        const SessionSettings before = settings_;
        settings_ = dialog.Values();
        recording_.OnSettingsChanged(before, settings_);
    }
    ReopenPortAndResume();
}

void CMonitorDlg::OnSetpoints() {
    SuspendPolling();
    {
        CSetpointDlg dialog(this);
        dialog.SetAddress(settings_.address);
        dialog.SetBaudIndex(settings_.baudIndex);
        dialog.SetTexts(setpointTexts_);
        if (dialog.exec() == QDialog::Accepted) {
            setpointTexts_ = dialog.Texts();
        }
    }  // the window's port goes with it
    ReopenPortAndResume();
}

void CMonitorDlg::OnRemoteControl() {
    SuspendPolling();
    {
        CRemoteCtrlDlg dialog(this);
        dialog.SetAddress(settings_.address);
        dialog.SetBaudIndex(settings_.baudIndex);
        dialog.exec();
    }
    ReopenPortAndResume();
}

void CMonitorDlg::OnBattery(BatteryGroup group) {
    if (group == BatteryGroup::kGroup2 && settings_.batteryGroupIndex == 0) {
        ShowMessage(QStringLiteral("第二组电池无效!"));
        return;
    }
    SuspendPolling();
    {
        std::unique_ptr<CBatteryDlg> dialog;
        if (group == BatteryGroup::kGroup1) {
            dialog = std::make_unique<CBattery1Dlg>(this);
        } else {
            dialog = std::make_unique<CBattery2Dlg>(this);
        }
        dialog->SetCellCountIndex(settings_.cellCountIndex);
        dialog->SetAddress(settings_.address);
        dialog->SetBaudIndex(settings_.baudIndex);
        dialog->exec();
    }
    ReopenPortAndResume();
}

void CMonitorDlg::SuspendPolling() {
    freshness_.OnPollingSuspended();
    KillTimer(kMeasurementTimer);
    KillTimer(kStatusTimer);
    comm_.SetPortOpen(false);
}

void CMonitorDlg::ReopenPortAndResume() {
    // The operator asked for this opening, so its failure is a fault of its own and is shown
    // even if an earlier one was.
    faultReported_.Pass();
    const std::optional<QString> failure = Attempt([this] {
        OpenSerialPort(comm_, LineSettingsText(settings_.baudIndex),
                       [this](const QString& text) { ShowMessage(text); });
    });
    // The reopening drops whatever was arriving: the poll in flight is not the unit's miss.
    freshness_.OnPollingSuspended();
    StartPollTimer(kMeasurementTimer, PollClock::now() + kPollPeriod);
    if (failure) {
        ReportSerialFault(*failure);
    }
}

}  // namespace lumacor
