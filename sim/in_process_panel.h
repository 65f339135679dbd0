#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

#include "serial/in_process_transport.h"
#include "sim/panel_model.h"
#include "sim/request_parser.h"

namespace lumacor {

// The simulated unit as a device inside the process: the demo mode's panel where there are no
// pseudo-terminals. It finds requests in what is written, answers the reads for its address
// from its PanelModel and applies the writes, as the unit on a pseudo-terminal does.
class InProcessPanel : public InProcessDevice {
  public:
    explicit InProcessPanel(std::uint8_t address = 1, std::uint64_t seed = 1);

    QByteArray Answer(const QByteArray& written) override;

    PanelModel Model() const;
    void SetOccasionalAlarms(bool on);

  private:
    const std::uint8_t address_;
    mutable std::mutex mutex_;
    PanelModel model_;
    RequestParser parser_;
};

// The demo mode's panel, registered as an in-process device for as long as this lives.
class InProcessDemoPanel {
  public:
    InProcessDemoPanel();
    ~InProcessDemoPanel();
    InProcessDemoPanel(const InProcessDemoPanel&) = delete;
    InProcessDemoPanel& operator=(const InProcessDemoPanel&) = delete;

    // The device name to point COM1 at.
    static QString DeviceName() { return QStringLiteral("sim:demo"); }
    const InProcessPanel& Panel() const { return *panel_; }

  private:
    std::shared_ptr<InProcessPanel> panel_;
};

}  // namespace lumacor
