#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/requests.h"
#include "sim/panel_model.h"
#include "sim/pty_link.h"
#include "sim/request_kind.h"
#include "sim/request_parser.h"
#include "sim/sim_random.h"

namespace lumacor {

// Ways the simulated unit can misbehave, in the manner of named test triggers. They can be
// changed while it runs (PanelSimulator::SetFaults) and apply from the next reply on.
struct SimulatorFaults {
    bool silent = false;         // never answer; writes still change the model
    int badCrcEvery = 0;         // every Nth reply carries a wrong CRC; 0: never
    double strayByteRate = 0.0;  // probability of one stray byte just ahead of a reply
    int splitChunk = 0;          // reply in chunks of N bytes with a gap between; 0: byte by byte
    std::chrono::milliseconds splitGap{10};
    double noiseRate = 0.0;  // probability that any one reply byte arrives corrupted
    bool flood = false;      // send garbage back to back at the line rate instead of replies
    std::chrono::milliseconds answerDelay{20};  // quiet time between a request and its reply
};

enum class RequestOutcome {
    kAnswered,      // a read, answered
    kApplied,       // a write, applied to the model; writes get no reply
    kOtherAddress,  // meant for another unit: ignored without a sound
    kUnsupported,   // for this unit but not understood: ignored
    kHeldBack,      // a read whose reply a fault (silent, flood) kept back
};

struct RequestRecord {
    std::chrono::steady_clock::time_point received;
    RequestFrame frame{};
    PanelRequestKind kind = PanelRequestKind::kUnsupported;
    RequestOutcome outcome = RequestOutcome::kUnsupported;
    std::size_t replyLength = 0;  // length of the reply frame, stray bytes not counted
};

struct SimulatorCounters {
    std::uint64_t requests = 0;        // intact frames received, for any address
    std::uint64_t otherAddress = 0;    // of which for another unit
    std::uint64_t replies = 0;         // replies written in full
    std::uint64_t abortedReplies = 0;  // cut short because the client closed the device
    std::uint64_t discardedBytes = 0;  // garbage skipped while finding requests
    std::uint64_t floodBytes = 0;
    std::uint64_t wakeups = 0;  // turns of the service loop; stays low while idle
};

struct SimulatorOptions {
    std::uint8_t address = 1;
    std::uint64_t seed = 1;
    int fixedBaud = 0;     // pace at this bit rate; 0: at the rate the client set on the line
    std::string linkPath;  // a symbolic link to the device, kept across re-created devices
    bool occasionalAlarms = false;
    SimulatorFaults faults;
    // Called on the simulator's thread for every intact request, before any reply goes out.
    // Keep it short: the reply waits for it.
    std::function<void(const RequestRecord&)> onRequest;
};

// The simulated monitoring unit on a pseudo-terminal, served by its own thread so that tests
// and the demo mode can run it inside their process.
//
// It answers read requests for its address with replies built from its PanelModel, paced as a
// real line carries them: 11 bits a byte (start, 8 data, parity, stop) at the bit rate the
// client set on the device, after a short answer delay. Set-point and remote-control writes
// change the model and are not answered: the monitor never reads an answer to a write, and
// one would only lengthen the next reply the main window collects.
//
// The client may close and reopen the device at any time; the unit keeps serving. While no
// one holds the device it checks back a few dozen times a second and otherwise sleeps; a reply
// under way when the device is closed is abandoned, and what the client left unread is
// discarded, as a real port's driver does, so that the next opener starts clean.
//
// The device is created by the constructor, so DevicePath() is known before Start().
class PanelSimulator {
  public:
    explicit PanelSimulator(SimulatorOptions options = {});  // throws std::system_error
    ~PanelSimulator();
    PanelSimulator(const PanelSimulator&) = delete;
    PanelSimulator& operator=(const PanelSimulator&) = delete;

    // The pty slave (/dev/pts/N); empty while the device is dropped.
    std::string DevicePath() const;
    // The symbolic link given in the options, or empty.
    const std::string& LinkPath() const { return options_.linkPath; }
    std::uint8_t Address() const { return options_.address; }

    void Start();
    // Ends the thread promptly, abandoning a reply under way. Safe to call twice.
    void Stop();
    bool Running() const;

    SimulatorFaults Faults() const;
    void SetFaults(const SimulatorFaults& faults);

    // A copy of the model, and a way to change it between replies.
    PanelModel Model() const;
    void EditModel(const std::function<void(PanelModel&)>& edit);

    // The intact requests received since the last ClearRequestLog(), oldest first (at most
    // kLogCapacity; the oldest go first).
    static constexpr std::size_t kLogCapacity = 4096;
    std::vector<RequestRecord> RequestLog() const;
    void ClearRequestLog();
    // True once the log holds at least `count` requests; false after `timeout` without.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    SimulatorCounters Counters() const;

    // What the client has set on the device: its bit rate (0 when not a standard one) and
    // whether it asked for mark parity. Nothing while the device is dropped.
    struct LineSeen {
        int baudRate = 0;
        bool markParity = false;
    };
    std::optional<LineSeen> Line() const;

    // The device vanishes (the master is closed, the link removed: a client holding it open
    // reads EIO) and later comes back as a new pty, at the same link path if there is one.
    void DropDevice();
    void RestoreDevice();  // throws std::system_error
    void RecreateDevice();
    bool DeviceAvailable() const;

  private:
    enum class DeviceCommand { kNone, kDrop, kRestore, kRecreate };

    void Serve();
    void RunPendingCommand();
    void Execute(DeviceCommand command);
    void RunCommand(DeviceCommand command);
    void ServeLine();
    void ReadRequests();
    void Handle(const RequestFrame& frame);
    void Record(const RequestRecord& record);
    void SendReply(std::vector<std::uint8_t> reply, const SimulatorFaults& faults);
    void ApplyReplyFaults(std::vector<std::uint8_t>& reply, const SimulatorFaults& faults);
    void SendFlood();
    void OnPeerClosed();
    std::chrono::nanoseconds ByteTime() const;
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    void Wake();
    void DrainWake();

    const SimulatorOptions options_;
    int wakeRead_ = -1;  // a self-pipe that interrupts the thread's waits
    int wakeWrite_ = -1;

    // Shared with callers, under mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable logChanged_;
    std::condition_variable commandDone_;
    PanelModel model_;
    SimulatorFaults faults_;
    std::deque<RequestRecord> log_;
    SimulatorCounters counters_;
    std::string devicePath_;
    DeviceCommand pendingCommand_ = DeviceCommand::kNone;
    std::exception_ptr commandError_;

    // Start, Stop and device commands, one at a time.
    mutable std::mutex controlMutex_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    // The service thread's own (the caller's while it is not running).
    std::unique_ptr<PtyLink> link_;
    RequestParser parser_;
    SimRandom faultRandom_;
    std::uint64_t repliesBuilt_ = 0;
    bool peerClosed_ = false;
    bool flooding_ = false;
    double floodCredit_ = 0.0;
    std::chrono::steady_clock::time_point floodLast_;
};

}  // namespace lumacor
