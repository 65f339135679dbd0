#pragma once

#include <QString>
#include <cstdint>

#include "platform/display_texts.h"
#include "windows/port_dialog.h"
#include "protocol/receive_buffer.h"
#include "protocol/requests.h"
#include "windows/battery_window_traits.h"
#include "windows/sub_window_port.h"

namespace lumacor {

// A battery cell voltage window: when it opens it sends one cell-voltage request for its
// group and shows the 17, 18 or 19 cell voltages of the first intact reply. Once they are
// shown it asks no more: to ask again the operator closes it and opens it anew. Until then
// (the unit silent, a reply spoilt, the device away) it asks again at the main window's poll
// rhythm, its cells greyed as the main window greys values no reply backs, so a window opened
// while the unit is silent fills by itself once the unit answers. The two windows are this
// one class with the differences of their BatteryWindowTraits.
class CBatteryDlg : public PortDialog {
    Q_OBJECT

  public:
    static constexpr int kCells = 19;
    // Asks again while no intact reply has come.
    static constexpr int kRetryTimer = 1;
    static constexpr int kRetryPeriodMs = 1000;

    // Set by the opener before the window is shown.
    void SetCellCountIndex(int index);  // 0: 17 cells, 1: 18, 2: 19
    void SetAddress(std::uint8_t address);
    void SetBaudIndex(int index);

    const BatteryWindowTraits& Traits() const { return traits_; }
    const CMSComm& Port() const { return port_.Comm(); }
    const ReceiveBuffer& Buffer() const { return buffer_; }
    const RequestFrame& Request() const { return request_; }
    // The display text of cell n (1..19); empty until a reply has set it.
    QString CellText(int cell) const;
    int CellControlId(int cell) const { return traits_.cellIdBase + cell; }
    // True while the cells are greyed: a request went unanswered and no intact reply came yet.
    bool ShowsStale() const { return stale_; }

    // The receive handler of the window's port, public so that a test can deliver an event.
    void OnComm();

  protected:
    CBatteryDlg(const BatteryWindowTraits& traits, const WindowContext& context, QWidget* parent);
    bool OnInitDialog() override;
    void OnTimer(int id) override;

  private:
    void EmptyCells();
    void ShowReply();
    void SendRequest();
    void SetStale(bool stale);

    const BatteryWindowTraits traits_;
    int cellCountIndex_ = 1;
    bool cellsRecorded_ = false;  // the record keeps the first intact reply once
    bool answered_ = false;       // an intact reply has come: no more requests
    bool stale_ = false;
    bool sending_ = false;  // a send waiting for a quiet line runs the event loop
    std::uint8_t address_ = 1;
    int baudIndex_ = 0;
    RequestFrame request_{};
    ReceiveBuffer buffer_{kCellVoltageReplyLength};
    platform::DisplayTexts texts_;
    history::HistoryRecorder* recorder_;
    SubWindowPort port_;
};

class CBattery1Dlg : public CBatteryDlg {
    Q_OBJECT

  public:
    explicit CBattery1Dlg(const WindowContext& context, QWidget* parent = nullptr);
};

class CBattery2Dlg : public CBatteryDlg {
    Q_OBJECT

  public:
    explicit CBattery2Dlg(const WindowContext& context, QWidget* parent = nullptr);
};

}  // namespace lumacor
