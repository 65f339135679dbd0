// lumacor-bench-cadence: the main window's two-timer polling cycle and nothing else, on the
// same window timers and the same serial port code, so that the poll benchmark can set the
// monitor's timing and CPU time beside what the cycle itself reaches on this machine.
//
//   lumacor-bench-cadence --port DEVICE [--plain] [--trace]
//
// Each tick sends its poll request, stops its own timer and starts the other. With --plain the
// other starts with the full period, as the main window does, so the time from when a tick was
// due to when it restarts the cycle is added to every period. Without it each start aims at one
// period after the moment the tick was due (not after the moment it ran), so lateness does not
// add up; a start that would come less than half a period after now starts afresh instead.
// --trace writes, for each tick, how late it ran and how long its send took, to stderr.

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "platform/window_timers.h"
#include "protocol/requests.h"
#include "serial/cms_comm.h"
#include "serial/com_ports.h"
#include "serial/port_operations.h"
#include "serial/serial_error.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace lumacor;

constexpr auto kPeriod = 1000ms;
constexpr int kMeasurementTimer = 1;
constexpr int kStatusTimer = 2;

class Cadence {
  public:
    Cadence(ComPorts* ports, bool corrected, bool trace)
        : corrected_(corrected),
          trace_(trace),
          comm_(ports),
          timers_([this](int id) { OnTick(id); }) {
        // Replies are read and dropped, so that the port is as busy as the monitor's, and read
        // as the monitor reads them: one event per chunk of a reply.
        comm_.SetHandOverLengths({kMeasurementReplyLength, kStatusReplyLength});
        QObject::connect(&comm_, &CMSComm::OnComm, [this] {
            if (comm_.CommEvent() == comm_event::kReceive) {
                comm_.Input();
            }
        });
    }

    void Start() {
        OpenSerialPort(comm_, QStringLiteral("1200,m,8,1"), [](const QString&) {});
        StartPollTimer(kMeasurementTimer, Clock::now() + kPeriod);
    }

  private:
    void OnTick(int id) {
        const auto ran = Clock::now();
        const Clock::time_point due = std::min(due_[id], ran);  // when this tick should have come
        SendFrame(comm_, id == kMeasurementTimer ? measurement_ : status_);
        if (trace_) {
            std::fprintf(stderr, "tick %d: %.3f ms late, send %.3f ms\n", id,
                         std::chrono::duration<double, std::milli>(ran - due).count(),
                         std::chrono::duration<double, std::milli>(Clock::now() - ran).count());
        }
        timers_.KillTimer(id);
        const int other = id == kMeasurementTimer ? kStatusTimer : kMeasurementTimer;
        StartPollTimer(other, corrected_ ? due + kPeriod : Clock::now() + kPeriod);
    }

    // Starts timer `id` so that it comes at `due`, or a full period from now when `due` is less
    // than half a period away (the cycle was held up): never two polls back to back.
    void StartPollTimer(int id, Clock::time_point due) {
        const auto now = Clock::now();
        if (due - now < kPeriod / 2) {
            due = now + kPeriod;
        }
        due_[id] = due;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
        timers_.SetTimer(id, static_cast<int>(wait.count()));
    }

    const bool corrected_;
    const bool trace_;
    CMSComm comm_;
    platform::WindowTimers timers_;
    RequestFrame measurement_ = MeasurementRequest(1);
    RequestFrame status_ = StatusRequest(1);
    std::array<Clock::time_point, 3> due_{};  // by timer id
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype portAt = arguments.indexOf(QStringLiteral("--port"));
    if (portAt < 0 || portAt + 1 >= arguments.size()) {
        std::fprintf(stderr, "usage: lumacor-bench-cadence --port DEVICE [--plain] [--trace]\n");
        return 2;
    }
    ComPorts ports;
    ports.SetDevice(1, arguments.at(portAt + 1));
    Cadence cadence(&ports, !arguments.contains(QStringLiteral("--plain")),
                    arguments.contains(QStringLiteral("--trace")));
    try {
        cadence.Start();
        return application.exec();
    } catch (const SerialError& error) {
        std::fprintf(stderr, "lumacor-bench-cadence: %s\n", error.what());
        return 1;
    }
}
