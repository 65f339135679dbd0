// lumacor-panel-sim: the simulated monitoring unit as a program of its own. The first line of
// standard output is the device to open (with --listen, its tcp:// address); standard error
// gets one line per request.

#include <signal.h>
#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "sim/command_line.h"
#include "sim/panel_simulator.h"
#include "sim/tcp_bridge.h"

namespace {

using namespace lumacor;

std::string OutcomeText(const RequestRecord& record) {
    switch (record.outcome) {
        case RequestOutcome::kAnswered:
            return "answered with " + std::to_string(record.replyLength) + " bytes";
        case RequestOutcome::kApplied:
            return "applied, no reply";
        case RequestOutcome::kOtherAddress:
            return "ignored: for address " + std::to_string(record.frame[frame_offset::kAddress]);
        case RequestOutcome::kUnsupported:
            return "ignored: not understood";
        case RequestOutcome::kHeldBack:
            return "not answered (fault)";
    }
    return {};
}

void LogRequest(const RequestRecord& record) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    std::string hex;
    for (const std::uint8_t byte : record.frame) {
        char pair[4];
        std::snprintf(pair, sizeof pair, hex.empty() ? "%02X" : " %02X", byte);
        hex += pair;
    }
    // One write per line, so that lines stay whole when stderr is shared.
    std::fprintf(stderr, "%s.%03ld  %s  %s: %s\n", clock, static_cast<long>(now.tv_usec / 1000),
                 hex.c_str(), DescribePanelRequest(record.frame).c_str(),
                 OutcomeText(record).c_str());
}

void NeverRuns(int) {}

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string programName = argc > 0 ? argv[0] : "lumacor-panel-sim";
    SimCommandLine commandLine =
        ParseSimCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!commandLine.error.empty()) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", programName.c_str(),
                     commandLine.error.c_str(), programName.c_str());
        return 2;
    }
    if (commandLine.help) {
        std::fputs(SimUsage(programName).c_str(), stdout);
        return 0;
    }
    // Blocked before the service thread exists, so that only sigwait() below sees them. A shell
    // starts background jobs with SIGINT ignored, and whether a blocked signal that is ignored
    // still reaches sigwait() is left open by POSIX (Linux keeps it); a handler of their own,
    // which never runs, settles it: "kill -INT" always stops the unit.
    const sigset_t stopSignals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGINT, NeverRuns);
    signal(SIGTERM, NeverRuns);
    signal(SIGPIPE, SIG_IGN);

    commandLine.options.onRequest = LogRequest;
    try {
        PanelSimulator simulator(commandLine.options);
        std::unique_ptr<TcpBridge> bridge;
        if (commandLine.listen) {
            bridge = std::make_unique<TcpBridge>(commandLine.listenHost, commandLine.listenPort,
                                                 simulator.DevicePath());
        }
        std::printf("%s\n", bridge ? bridge->Url().c_str() : simulator.DevicePath().c_str());
        std::fflush(stdout);
        if (!simulator.LinkPath().empty()) {
            std::fprintf(stderr, "%s -> %s\n", simulator.LinkPath().c_str(),
                         simulator.DevicePath().c_str());
        }
        if (bridge) {
            std::fprintf(stderr, "%s -> %s\n", bridge->Url().c_str(),
                         simulator.DevicePath().c_str());
        }
        simulator.Start();
        if (bridge) {
            bridge->Start();
        }
        int received = 0;
        sigwait(&stopSignals, &received);
        if (bridge) {
            bridge->Stop();
        }
        simulator.Stop();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.what());
        return 1;
    }
    return 0;
}
