/*
 * Turns the panel's poll replies into texts on the main window and opens the sub-windows from its
 * buttons, while an acquisition object on a second thread does the polling. Replies, freshness
 * changes and reports come back as signals handled on the window's thread; calls the other way run
 * on the acquisition's thread and block the window until they return. Field texts are collected in
 * texts_ and then pushed to the controls. The setpoint, remote control and battery windows need
 * one order: suspend polling, which closes the port, run the window, destroy it together with its
 * port, then resume.
 */
#include "app/monitor_dialog.h"

#include <QShortcut>
#include <array>
#include <span>
#include <type_traits>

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
#include "windows/battery_dialog.h"
#include "windows/remote_control_dialog.h"
#include "windows/setpoint_dialog.h"

namespace lumacor {

namespace {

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
    // The box name tells apart fields that share a caption, such as the 充电状态 of section 1 and of
    // section 2. Without a box name the caption stands alone, with no leading space.
    const QString box = QString::fromUtf8(SectionBox(part));
    return box.isEmpty() ? caption : box + QLatin1Char(' ') + caption;
}

// Acknowledge every alarm while the main window is active.
constexpr QKeyCombination kAcknowledgeKeys = Qt::CTRL | Qt::Key_K;

// Each pair is the button first, then its picture; OnInitDialog() unpacks them in that order.
constexpr std::array<std::pair<int, int>, 3> kButtonPictures{{
    {ids::kSettingsButton, ids::kSettingsPicture},
    {ids::kSetpointButton, ids::kSetpointPicture},
    {ids::kRemoteControlButton, ids::kRemoteControlPicture},
}};

}  // namespace

CMonitorDlg::CMonitorDlg(const WindowContext& context, QWidget* parent)
    : PortDialog(MainDialogTemplate(), parent),
      context_(context),
      acquisition_(new PanelAcquisition(context)) {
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
    // Must come before the first OnAcquisition() call: a blocking queued call to an object on the
    // caller's own thread would deadlock. The acquisition is given no parent above because Qt does
    // not move an object that has one.
    acquisition_->moveToThread(&acquisitionThread_);
    acquisitionThread_.setObjectName(QStringLiteral("acquisition"));
    acquisitionThread_.start(QThread::HighPriority);
    // The acquisition emits on its own thread and this window lives on another, so Qt queues these
    // calls: a slow repaint delays the display, not the next poll.
    connect(acquisition_, &PanelAcquisition::replyReceived, this, &CMonitorDlg::OnReplyReceived);
    connect(acquisition_, &PanelAcquisition::freshnessChanged, this,
            &CMonitorDlg::OnFreshnessChanged);
    connect(acquisition_, &PanelAcquisition::reported, this, &CMonitorDlg::ShowReports);
    connect(new QShortcut(QKeySequence(kAcknowledgeKeys), this), &QShortcut::activated, this,
            &CMonitorDlg::AcknowledgeAlarms);
    // Ended with its thread, on its thread, where its objects live.
    connect(&acquisitionThread_, &QThread::finished, acquisition_, &QObject::deleteLater);
}

// The order matters. Shutdown() needs the thread's event loop still running, since a blocking call
// to a loop that has ended would never return. The wait is needed because a QThread must not be
// destroyed while it runs.
CMonitorDlg::~CMonitorDlg() {
    OnAcquisition([this] { acquisition_->Shutdown(); });
    acquisitionThread_.quit();
    acquisitionThread_.wait();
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
    // Decided once, as the window opens: SetRecordWindows() has to be called before exec() for
    // these entries and shortcuts to appear.
    if (recordWindows_ != nullptr) {
        for (const RecordWindows::Entry& entry : RecordWindows::kEntries) {
            AppendSystemMenuEntry(entry.command, QString::fromUtf8(entry.text),
                                  QKeySequence(QString::fromLatin1(entry.keys)));
        }
        recordWindows_->AddShortcuts(this);
    }
    AppendSystemMenuEntry(kAcknowledgeCommand, QStringLiteral("确认全部报警"),
                          QKeySequence(kAcknowledgeKeys));
    // The function passed here reads the muted state from the alarms themselves, so the window
    // keeps no copy that could disagree with them.
    AppendSystemMenuEntry(kAlarmSoundCommand, QStringLiteral("报警静音"), {}, [this] {
        return InAlarms([](AlarmAnnunciation& alarms) { return alarms.Muted(); });
    });
    setWindowIcon(platform::LoadIcon(ids::kProgramIcon));

    // Start() arms the first poll even when the port fails to open, so a box shown for its reports
    // below does not hold up the cycle.
    const PanelAcquisition::Reports reports =
        OnAcquisition([this] { return acquisition_->Start(); });
    texts_.Set(ids::kAlarmList, QString());
    ShowReports(reports);
    return true;
}

// Runs a tick by hand. The acquisition's own timers call Tick() on its thread and send what it
// reports through the reported signal; here the reports are returned instead, so they are shown
// from this call.
void CMonitorDlg::OnTimer(int id) {
    ShowReports(OnAcquisition([this, id] { return acquisition_->Tick(id); }));
}

bool CMonitorDlg::IsTimerActive(int id) const {
    return OnAcquisition([this, id] { return acquisition_->TimerActive(id); });
}

void CMonitorDlg::KillTimer(int id) {
    OnAcquisition([this, id] { acquisition_->StopTimer(id); });
}

void CMonitorDlg::OnComm() {
    ShowReports(OnAcquisition([this] { return acquisition_->Receive(); }));
}

// Decodes with the settings that travelled with the frame, not with settings_, which may have
// changed while the call was queued. The length picks the decoder: the acquisition passes on
// replies of two lengths, and whatever is not a measurement reply is read as a status reply.
void CMonitorDlg::OnReplyReceived(const QByteArray& frame, const SessionSettings& settings) {
    const auto reply = std::span(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                                 static_cast<std::size_t>(frame.size()));
    ShowTexts(reply.size() == kMeasurementReplyLength ? DecodeMeasurementReply(reply, settings)
                                                      : DecodeStatusReply(reply, settings));
}

void CMonitorDlg::ShowTexts(const FieldTexts& texts) {
    for (const FieldText& field : texts) {
        texts_.Set(field.controlId, QString::fromStdString(field.text));
    }
    texts_.PushTo(*this);
}

void CMonitorDlg::OnFreshnessChanged(const FreshnessChange& change) {
    stale_[static_cast<std::size_t>(change.kind)] = change.stale;
    for (const int id : FieldsOf(change.kind)) {
        // The last values stay visible, marked as old.
        platform::SetStaleLook(Control(id), change.stale);
    }
    // Emitted after stale_ is updated, so a receiver that asks ShowsStale() gets the new state.
    emit replyFreshnessChanged(change);
}

void CMonitorDlg::ShowReports(const PanelAcquisition::Reports& reports) {
    for (const QString& notice : reports.notices) {
        ShowMessage(notice);
    }
    ReportSerialFault(reports.fault);
}

void CMonitorDlg::ReportSerialFault(const std::optional<QString>& text) {
    // The acquisition reports each fault once; a device that comes back and goes again while
    // the box is open must not stack a second box on top of it.
    if (!text || faultBoxOpen_) {
        return;
    }
    // The box runs its own event loop, in which another queued report can reach this method. The
    // flag makes that call return early, and the fault it carried is not kept for later.
    faultBoxOpen_ = true;
    platform::ShowStop(this, *text);
    faultBoxOpen_ = false;
}

void CMonitorDlg::ShowMessage(const QString& text) {
    platform::ShowExclamation(this, text);
}

void CMonitorDlg::AcknowledgeAlarms() {
    InAlarms([](AlarmAnnunciation& alarms) { alarms.AcknowledgeAll(); });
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
    // The low four bits are masked off because Windows reserves them in system command ids: 0x0033
    // & 0xFFF0 gives 0x0030, the sound entry.
    if ((id & 0xFFF0) == kAlarmSoundCommand) {
        // Reading and flipping happen in one job on the alarms' thread, so nothing else there can
        // change the state in between.
        InAlarms([](AlarmAnnunciation& alarms) { alarms.SetMuted(!alarms.Muted()); });
        return true;
    }
    if ((id & 0xFFF0) == kAcknowledgeCommand) {
        AcknowledgeAlarms();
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
        settings_ = dialog.Values();
        // Sent before the port is reopened below, because Resume() builds the line settings from
        // the acquisition's copy of the baud index. A cancelled dialog skips this, but the port is
        // still reopened.
        OnAcquisition([this, settings = settings_] { acquisition_->ChangeSettings(settings); });
    }
    ReopenPortAndResume();
}

void CMonitorDlg::OnSetpoints() {
    SuspendPolling();
    {
        // Gets copies of the current address and baud index. Its texts are remembered for the next
        // opening only when it is accepted.
        CSetpointDlg dialog(context_, this);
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
        CRemoteCtrlDlg dialog(context_, this);
        dialog.SetAddress(settings_.address);
        dialog.SetBaudIndex(settings_.baudIndex);
        dialog.exec();
    }
    ReopenPortAndResume();
}

void CMonitorDlg::OnBattery(BatteryGroup group) {
    // Refused before polling is suspended, so the cycle runs on undisturbed.
    if (group == BatteryGroup::kGroup2 && settings_.batteryGroupIndex == 0) {
        ShowMessage(QStringLiteral("第二组电池无效!"));
        return;
    }
    SuspendPolling();
    {
        std::unique_ptr<CBatteryDlg> dialog;
        if (group == BatteryGroup::kGroup1) {
            dialog = std::make_unique<CBattery1Dlg>(context_, this);
        } else {
            dialog = std::make_unique<CBattery2Dlg>(context_, this);
        }
        dialog->SetCellCountIndex(settings_.cellCountIndex);
        dialog->SetAddress(settings_.address);
        dialog->SetBaudIndex(settings_.baudIndex);
        dialog->exec();
    }
    ReopenPortAndResume();
}

// Blocks until the port is closed and both poll timers are stopped, so the caller may open the
// device as soon as this returns.
void CMonitorDlg::SuspendPolling() {
    // Closed before the sub-window opens its own port on the same device.
    OnAcquisition([this] { acquisition_->Suspend(); });
}

// Resume() also clears the mark of an already reported fault, so a port that still fails to open
// is reported again after each sub-window. The next measurement poll is due one full period later.
void CMonitorDlg::ReopenPortAndResume() {
    ShowReports(OnAcquisition([this] { return acquisition_->Resume(); }));
}

}  // namespace lumacor
