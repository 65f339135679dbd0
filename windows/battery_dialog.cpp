#include "windows/battery_dialog.h"

#include <QScopeGuard>
#include <array>

#include "platform/stale_look.h"
#include "serial/reopen_policy.h"
#include "serial/reply_collection.h"
#include "windows/cell_voltage_decoder.h"
#include "windows/window_records.h"

namespace lumacor {

namespace {

constexpr std::array<std::size_t, 1> kExpectedReplies = {kCellVoltageReplyLength};

}  // namespace

CBatteryDlg::CBatteryDlg(const BatteryWindowTraits& traits, const WindowContext& context,
                         QWidget* parent)
    : PortDialog(traits.dialogTemplate(), parent),
      traits_(traits),
      recorder_(context.recorder),
      port_(this, context) {
    // The request exists from the start, so nothing can send one that was never built.
    request_ = CellVoltageRequest(address_, traits_.group);
    EmptyCells();
    port_.SetReceiveHandler([this] { OnComm(); });
}

void CBatteryDlg::SetCellCountIndex(int index) {
    cellCountIndex_ = index;
}

void CBatteryDlg::SetAddress(std::uint8_t address) {
    address_ = address;
}

void CBatteryDlg::SetBaudIndex(int index) {
    baudIndex_ = index;
}

QString CBatteryDlg::CellText(int cell) const {
    return texts_.Text(CellControlId(cell));
}

void CBatteryDlg::EmptyCells() {
    for (int cell = 1; cell <= kCells; ++cell) {
        texts_.Set(CellControlId(cell), QString());
    }
}

bool CBatteryDlg::OnInitDialog() {
    EmptyCells();
    texts_.PushTo(*this);
    port_.Open(baudIndex_);
    request_ = CellVoltageRequest(address_, traits_.group);
    // The request goes out once the line is quiet: the main window's last reply may still be
    // arriving, and its tail must not end up ahead of this window's own reply.
    port_.WhenQuiet([this] { SendRequest(); });
    SetTimer(kRetryTimer, kRetryPeriodMs);
    return true;
}

void CBatteryDlg::OnTimer(int id) {
    if (id != kRetryTimer || answered_) {
        return;
    }
    // A poll period without an intact reply: whatever the cells show is not backed by one.
    SetStale(true);
    // A bare pseudo-terminal that went away may carry another terminal by now: only the
    // operator's new opening takes its name again.
    if (!port_.Opened() && !MayReopenQuietly(port_.Comm())) {
        return;
    }
    port_.Run([this] { SendRequest(); });
}

void CBatteryDlg::SendRequest() {
    if (sending_) {
        return;
    }
    sending_ = true;
    const auto done = qScopeGuard([this] { sending_ = false; });
    buffer_.Clear();
    port_.Send(request_);
}

void CBatteryDlg::SetStale(bool stale) {
    stale_ = stale;
    for (int cell = 1; cell <= kCells; ++cell) {
        platform::SetStaleLook(Control(CellControlId(cell)), stale);
    }
}

void CBatteryDlg::OnComm() {
    port_.Run([this] {
        if (CollectReply(port_.Comm(), buffer_, kExpectedReplies)) {
            ShowReply();
        }
    });
}

void CBatteryDlg::ShowReply() {
    answered_ = true;
    KillTimer(kRetryTimer);
    SetStale(false);
    if (!cellsRecorded_) {
        cellsRecorded_ = true;
        RecordCellsReply(recorder_, traits_.group, cellCountIndex_, buffer_.Bytes());
    }
    const FieldTexts cells =
        DecodeCellVoltageReply(buffer_.Bytes(), cellCountIndex_, CellControlId(1));
    for (const FieldText& cell : cells) {
        texts_.Set(cell.controlId, QString::fromStdString(cell.text));
    }
    texts_.PushTo(*this);
}

CBattery1Dlg::CBattery1Dlg(const WindowContext& context, QWidget* parent)
    : CBatteryDlg(kBattery1Window, context, parent) {}

CBattery2Dlg::CBattery2Dlg(const WindowContext& context, QWidget* parent)
    : CBatteryDlg(kBattery2Window, context, parent) {}

}  // namespace lumacor
