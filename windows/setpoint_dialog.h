#pragma once

#include <array>
#include <cstdint>

#include "windows/port_dialog.h"
#include "protocol/requests.h"
#include "windows/setpoint_texts.h"
#include "windows/sub_window_port.h"

namespace lumacor {

// The set-point window (dialog 137, "遥调参数"): the operator edits the control-bus output,
// equalise charge and float charge voltages, and each press of "刷新" checks all three and
// writes every valid one to the unit, with a pause after each so the unit can act on it.
// The unit's answers are not read.
//
// The opener sets address, baud index and the remembered texts, shows the window modally and,
// when it ended with "退出" or Enter (accepted), takes Texts() back; Esc rejects it.
class CSetpointDlg : public PortDialog {
    Q_OBJECT

  public:
    explicit CSetpointDlg(const WindowContext& context, QWidget* parent = nullptr);

    void SetAddress(std::uint8_t address);
    void SetBaudIndex(int index);
    // Before the window is shown: the texts its edit boxes start with.
    void SetTexts(const SetpointTexts& texts);
    // The window's set-point texts: what it was given, replaced by the edit boxes' texts at each
    // press of "刷新", rejected ones included. Typing alone changes nothing here.
    SetpointTexts Texts() const { return texts_; }

    const CMSComm& Port() const { return port_.Comm(); }
    // A set point's frame as it was last sent (or, before any send, as it was built).
    const RequestFrame& Frame(SetPoint setPoint) const;

  protected:
    bool OnInitDialog() override;
    void OnCommand(int id) override;

  private:
    void BuildFrames();
    void OnRefresh();

    std::uint8_t address_ = 1;
    int baudIndex_ = 0;
    SetpointTexts texts_;
    // In the order of kSetpointRanges.
    std::array<RequestFrame, 3> frames_{};
    history::HistoryRecorder* recorder_;
    SubWindowPort port_;
};

}  // namespace lumacor
