#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <vector>

#include "serial/com_ports.h"
#include "sim/panel_simulator.h"
#include "support/hex.h"
#include "windows/window_context.h"

namespace lumacor::test {

// The simulated unit on a pseudo-terminal, and a COM port table with COM1 pointing at it for
// the windows and ports given Context() or Ports().
class SimOnCom1 {
  public:
    explicit SimOnCom1(SimulatorOptions options = {})
        : sim_(std::make_unique<PanelSimulator>(std::move(options))) {
        sim_->Start();
        ports_.SetDevice(1, Device());
    }
    ~SimOnCom1() { sim_->Stop(); }
    SimOnCom1(const SimOnCom1&) = delete;
    SimOnCom1& operator=(const SimOnCom1&) = delete;

    PanelSimulator& operator*() { return *sim_; }
    PanelSimulator* operator->() { return sim_.get(); }
    QString Device() const { return QString::fromStdString(sim_->DevicePath()); }
    ComPorts& Ports() { return ports_; }
    // What a window is handed: the table, and no recorder.
    WindowContext Context() { return {.ports = &ports_}; }

    // The frames the unit received, oldest first, as "01 06 00 61 00 4B 98 23".
    QStringList Frames() const {
        QStringList frames;
        for (const RequestRecord& record : sim_->RequestLog()) {
            frames << ToHex(record.frame);
        }
        return frames;
    }

    // Milliseconds between the arrivals of consecutive frames.
    std::vector<long long> GapsMs() const {
        std::vector<long long> gaps;
        const std::vector<RequestRecord> log = sim_->RequestLog();
        for (std::size_t i = 1; i < log.size(); ++i) {
            gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                               log[i].received - log[i - 1].received)
                               .count());
        }
        return gaps;
    }

    // True when nothing arrives within `quiet`: what a window that must stay silent sent.
    bool StaysQuiet(std::chrono::milliseconds quiet, std::size_t already = 0) const {
        return !sim_->WaitForRequests(already + 1, quiet);
    }

  private:
    std::unique_ptr<PanelSimulator> sim_;
    ComPorts ports_;
};

// The fastest line: replies of the battery windows take a few milliseconds.
inline constexpr int kFastBaudIndex = 3;

}  // namespace lumacor::test
