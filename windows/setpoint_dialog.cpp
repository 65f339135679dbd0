#include "windows/setpoint_dialog.h"

#include "windows/window_records.h"

#include <algorithm>

#include "platform/message_box.h"
#include "platform/pause.h"
#include "protocol/crc.h"
#include "resources/dialog_templates.h"
#include "resources/resource_ids.h"
#include "windows/setpoint_range.h"

namespace lumacor {

namespace {

// The unit needs this long to take a set point before the next frame may follow.
constexpr int kPauseAfterFrameMs = 1000;

// Each set point's text, in the order of kSetpointRanges.
constexpr std::array<QString SetpointTexts::*, kSetpointRanges.size()> kTextOf = {
    &SetpointTexts::controlBusVoltage,
    &SetpointTexts::equaliseVoltage,
    &SetpointTexts::floatVoltage,
};

std::size_t IndexOf(SetPoint setPoint) {
    const auto found =
        std::find_if(kSetpointRanges.begin(), kSetpointRanges.end(),
                     [setPoint](const SetpointRange& range) { return range.setPoint == setPoint; });
    return static_cast<std::size_t>(found - kSetpointRanges.begin());
}

}  // namespace

CSetpointDlg::CSetpointDlg(const WindowContext& context, QWidget* parent)
    : PortDialog(SetpointDialogTemplate(), parent),
      recorder_(context.recorder),
      port_(this, context) {
    // The frames exist from the start, so no handler can meet one that was never built.
    BuildFrames();
}

void CSetpointDlg::SetAddress(std::uint8_t address) {
    address_ = address;
}

void CSetpointDlg::SetBaudIndex(int index) {
    baudIndex_ = index;
}

void CSetpointDlg::SetTexts(const SetpointTexts& texts) {
    texts_ = texts;
}

const RequestFrame& CSetpointDlg::Frame(SetPoint setPoint) const {
    return frames_.at(IndexOf(setPoint));
}

void CSetpointDlg::BuildFrames() {
    for (std::size_t i = 0; i < kSetpointRanges.size(); ++i) {
        const SetPoint setPoint = kSetpointRanges[i].setPoint;
        frames_[i] = SetPointWrite(address_, setPoint, InitialSetPointValue(setPoint));
    }
}

bool CSetpointDlg::OnInitDialog() {
    port_.Open(baudIndex_);
    BuildFrames();
    for (std::size_t i = 0; i < kSetpointRanges.size(); ++i) {
        SetControlText(kSetpointRanges[i].editId, texts_.*kTextOf[i]);
    }
    return true;
}

void CSetpointDlg::OnCommand(int id) {
    if (id == ids::kRefreshButton) {
        port_.RunPress([this] { OnRefresh(); });
        return;
    }
    TemplateDialog::OnCommand(id);
}

void CSetpointDlg::OnRefresh() {
    for (std::size_t i = 0; i < kSetpointRanges.size(); ++i) {
        const SetpointRange& range = kSetpointRanges[i];
        // Kept before the check: a rejected text is what the operator sees next time as well.
        const QString text = ControlText(range.editId);
        texts_.*kTextOf[i] = text;
        const std::optional<std::uint8_t> value = SetpointValueByte(range, text);
        if (!value) {
            platform::ShowExclamation(this, QString::fromUtf8(range.outOfRangeMessage));
            continue;
        }
        RequestFrame& frame = frames_[i];
        frame[frame_offset::kValueHigh] = 0;
        frame[frame_offset::kValueLow] = *value;
        SetFrameCrc(frame);
        port_.Send(frame);  // throws when the frame did not go out: then nothing is recorded
        RecordSetpointFrame(recorder_, range.setPoint, *value + kSetpointOffsetVolts, frame);
        if (!platform::PauseIgnoringInput(kPauseAfterFrameMs)) {
            return;  // the program is ending: what is not on the line yet stays unsent
        }
    }
}

}  // namespace lumacor
