#pragma once

#include <cstdint>

#include "windows/port_dialog.h"
#include "protocol/requests.h"
#include "windows/sub_window_port.h"

namespace lumacor {

// The remote-control window (dialog 141, "遥控参数"): the operator picks a rectifier module and
// whether it runs, and a battery group and its charge mode; each press of "刷新" writes the
// module command and then the battery command, with a pause after each so the unit can act on
// it. The unit's answers are not read, and nothing is remembered between openings.
class CRemoteCtrlDlg : public PortDialog {
    Q_OBJECT

  public:
    explicit CRemoteCtrlDlg(const WindowContext& context, QWidget* parent = nullptr);

    void SetAddress(std::uint8_t address);
    void SetBaudIndex(int index);

    const CMSComm& Port() const { return port_.Comm(); }
    // The two commands as they were last sent (or, before any send, as they were built).
    const RequestFrame& ModuleCommand() const { return moduleCommand_; }
    const RequestFrame& BatteryCommand() const { return batteryCommand_; }

  protected:
    bool OnInitDialog() override;
    void OnCommand(int id) override;

  private:
    void FillLists();
    void BuildCommands();
    void OnRefresh();
    // False once the program is ending, so that nothing more is sent.
    bool SendCommand(RequestFrame& command, std::uint16_t target, std::uint16_t state);

    std::uint8_t address_ = 1;
    int baudIndex_ = 0;
    RequestFrame moduleCommand_{};
    RequestFrame batteryCommand_{};
    history::HistoryRecorder* recorder_;
    SubWindowPort port_;
};

}  // namespace lumacor
