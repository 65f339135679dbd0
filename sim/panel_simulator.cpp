/*
 * Runs a simulated panel on a pseudo-terminal from one service thread. Each turn of Serve takes a
 * pending device command, then polls the pty, feeds what arrived to the parser, logs each frame
 * and sends paced replies to reads. Callers share the model, faults, log and counters with it
 * under mutex_; controlMutex_ orders Start, Stop and device commands and is always taken before
 * mutex_. The link, parser and pacing state have no lock, so while the thread runs, device
 * commands are handed to it.
 */
#include "sim/panel_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace lumacor {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the unit looks again whether someone has opened the device, while no one holds it.
constexpr auto kHangUpRecheck = 25ms;
// How long it sleeps at a time while its device is dropped.
constexpr auto kNoDeviceRecheck = 50ms;
// How often the flood tops up the line.
constexpr auto kFloodTick = 10ms;
// A reply byte that cannot be handed to the pty in this time is given up.
constexpr auto kWriteTimeout = 100ms;
constexpr int kBitsPerByte = 11;  // start, 8 data, parity, stop
// ByteTime paces at this rate when the line is set to one that PtyLink does not list.
constexpr int kFallbackBaud = 9600;
// Gives the fault generator a different seed from the model's, while one seed option still sets
// both.
constexpr std::uint64_t kFaultSeedSalt = 0xFA017ED5EEDULL;

// Splits a duration into whole seconds and the nanoseconds left over: 2.5 s becomes {2,
// 500000000}. ppoll refuses negative fields, so the duration must not be negative.
timespec ToTimespec(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

}  // namespace

// options_ is declared ahead of the members built from it, so they can read it here after the
// argument has been moved away.
PanelSimulator::PanelSimulator(SimulatorOptions options)
    : options_(std::move(options)),
      model_(options_.seed),
      faults_(options_.faults),
      faultRandom_(options_.seed ^ kFaultSeedSalt) {
    model_.SetOccasionalAlarms(options_.occasionalAlarms);
    std::array<int, 2> pipeFds{};
    // Both ends must be non-blocking: DrainWake reads until the pipe is empty, and Wake must not
    // stall its caller on a full one.
    if (pipe2(pipeFds.data(), O_NONBLOCK | O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    try {
        Execute(DeviceCommand::kRestore);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the pipe is closed by hand.
        close(wakeRead_);
        close(wakeWrite_);
        throw;
    }
}

// The thread uses both the link and the pipe, so it has to be joined before either is closed.
PanelSimulator::~PanelSimulator() {
    Stop();
    link_.reset();
    close(wakeRead_);
    close(wakeWrite_);
}

std::string PanelSimulator::DevicePath() const {
    std::lock_guard lock(mutex_);
    return devicePath_;
}

// Goes by the path, not link_, which belongs to the service thread; Execute updates the path along
// with the device.
bool PanelSimulator::DeviceAvailable() const {
    return !DevicePath().empty();
}

void PanelSimulator::Start() {
    std::lock_guard control(controlMutex_);
    if (thread_.joinable()) {
        return;
    }
    // An earlier Stop leaves this true, and Serve would then return at once.
    stopping_ = false;
    thread_ = std::thread(&PanelSimulator::Serve, this);
}

void PanelSimulator::Stop() {
    std::lock_guard control(controlMutex_);
    if (!thread_.joinable()) {
        return;
    }
    // Set before the wake-up byte goes out, so that the thread finds it set when the byte
    // interrupts its wait.
    stopping_ = true;
    Wake();
    thread_.join();
}

bool PanelSimulator::Running() const {
    std::lock_guard control(controlMutex_);
    return thread_.joinable();
}

SimulatorFaults PanelSimulator::Faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

void PanelSimulator::SetFaults(const SimulatorFaults& faults) {
    {
        std::lock_guard lock(mutex_);
        faults_ = faults;
    }
    Wake();  // a flood starts at once, not at the next request
}

PanelModel PanelSimulator::Model() const {
    std::lock_guard lock(mutex_);
    return model_;
}

// The callback runs with mutex_ held, so it must not call methods such as Model() or Faults(),
// which lock it again. In return no request is served from a half-edited model.
void PanelSimulator::EditModel(const std::function<void(PanelModel&)>& edit) {
    std::lock_guard lock(mutex_);
    edit(model_);
}

std::vector<RequestRecord> PanelSimulator::RequestLog() const {
    std::lock_guard lock(mutex_);
    return {log_.begin(), log_.end()};
}

void PanelSimulator::ClearRequestLog() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

// Counts what is in the log now, so ClearRequestLog starts the count afresh, and a count above
// kLogCapacity can only time out.
bool PanelSimulator::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return logChanged_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
}

SimulatorCounters PanelSimulator::Counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::optional<PanelSimulator::LineSeen> PanelSimulator::Line() const {
    // The device is replaced only by a command, which holds the control lock throughout.
    std::lock_guard control(controlMutex_);
    if (!link_) {
        return std::nullopt;
    }
    return LineSeen{link_->LineBaudRate().value_or(0), link_->LineMarkParity()};
}

void PanelSimulator::DropDevice() {
    RunCommand(DeviceCommand::kDrop);
}
void PanelSimulator::RestoreDevice() {
    RunCommand(DeviceCommand::kRestore);
}
void PanelSimulator::RecreateDevice() {
    RunCommand(DeviceCommand::kRecreate);
}

// With no thread running, the command is executed right here. Otherwise it is posted and the
// caller waits for the result; holding controlMutex_ meanwhile keeps Stop from ending the thread
// before it has taken the command. It must not be called on the service thread, as from onRequest,
// since that would wait for itself.
void PanelSimulator::RunCommand(DeviceCommand command) {
    std::lock_guard control(controlMutex_);
    if (!thread_.joinable()) {
        Execute(command);
        return;
    }
    std::unique_lock lock(mutex_);
    pendingCommand_ = command;
    commandError_ = nullptr;
    Wake();
    commandDone_.wait(lock, [this] { return pendingCommand_ == DeviceCommand::kNone; });
    if (commandError_) {
        std::rethrow_exception(commandError_);
    }
}

// Takes the command under the lock but executes it without, because Execute locks mutex_ itself.
// pendingCommand_ is cleared only afterwards, since that is what RunCommand waits for; an
// exception is passed to that caller instead of ending the thread.
void PanelSimulator::RunPendingCommand() {
    std::unique_lock lock(mutex_);
    const DeviceCommand command = pendingCommand_;
    if (command == DeviceCommand::kNone) {
        return;
    }
    lock.unlock();
    std::exception_ptr error;
    try {
        Execute(command);
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    commandError_ = error;
    pendingCommand_ = DeviceCommand::kNone;
    commandDone_.notify_all();
}

// Recreate runs both halves, drop and then restore. If the new link cannot be made, the device
// stays dropped with an empty path. Restore does nothing while a device exists.
void PanelSimulator::Execute(DeviceCommand command) {
    if (command == DeviceCommand::kDrop || command == DeviceCommand::kRecreate) {
        link_.reset();
        // A request cut off on the old device must not be joined to bytes from the new one.
        parser_ = RequestParser();
        peerClosed_ = false;
        std::lock_guard lock(mutex_);
        devicePath_.clear();
    }
    if ((command == DeviceCommand::kRestore || command == DeviceCommand::kRecreate) && !link_) {
        link_ = std::make_unique<PtyLink>(options_.linkPath);
        std::lock_guard lock(mutex_);
        devicePath_ = link_->SlavePath();
    }
}

void PanelSimulator::Serve() {
    while (!stopping_) {
        // Comes first in the turn because it may drop or replace link_, which the rest of the turn
        // uses.
        RunPendingCommand();
        {
            std::lock_guard lock(mutex_);
            ++counters_.wakeups;
        }
        if (!link_) {
            // A wake-up does not shorten this sleep unless the thread is stopping, so a restore
            // command may wait up to kNoDeviceRecheck.
            WaitUntil(Clock::now() + kNoDeviceRecheck);
            continue;
        }
        // A hung-up pty makes poll return at once, so until someone opens it again it is checked
        // on a timer instead.
        if (peerClosed_) {
            if (link_->PeerHungUp()) {
                WaitUntil(Clock::now() + kHangUpRecheck);
                continue;
            }
            peerClosed_ = false;
            flooding_ = false;  // a flood starts afresh for the new opener, without a burst
        }
        ServeLine();
    }
}

void PanelSimulator::ServeLine() {
    const bool flood = Faults().flood;
    if (flood && !flooding_) {
        floodLast_ = Clock::now();
        floodCredit_ = 0.0;
    }
    flooding_ = flood;
    std::array<pollfd, 2> fds{pollfd{wakeRead_, POLLIN, 0}, pollfd{link_->MasterFd(), POLLIN, 0}};
    // Without a flood the thread sleeps until a request or a wake-up byte arrives.
    const int timeout = flood ? static_cast<int>(kFloodTick.count()) : -1;
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
        WaitUntil(Clock::now() + kHangUpRecheck);  // should not happen; never spin on it
        return;
    }
    if (fds[0].revents != 0) {
        DrainWake();
    }
    // POLLIN is looked at before the hang-up, so requests written just before the client closed
    // are still read.
    if ((fds[1].revents & POLLIN) != 0) {
        ReadRequests();
    } else if ((fds[1].revents & (POLLHUP | POLLERR)) != 0) {
        OnPeerClosed();
    }
    if (flood && !peerClosed_ && !stopping_) {
        SendFlood();
    }
}

// Takes at most 256 bytes a turn; more waiting input makes the next poll return immediately.
// Frames are handled one by one, each reply finished before the next request is looked at.
void PanelSimulator::ReadRequests() {
    std::array<std::uint8_t, 256> bytes{};
    const std::optional<std::size_t> count = link_->Read(bytes);
    if (!count) {
        OnPeerClosed();
        return;
    }
    const std::uint64_t discardedBefore = parser_.DiscardedByteCount();
    parser_.Feed(std::span(bytes).first(*count));
    {
        std::lock_guard lock(mutex_);
        counters_.discardedBytes += parser_.DiscardedByteCount() - discardedBefore;
    }
    while (const std::optional<RequestFrame> frame = parser_.Next()) {
        Handle(*frame);
        if (stopping_ || !link_ || peerClosed_) {
            return;
        }
    }
}

void PanelSimulator::Handle(const RequestFrame& frame) {
    RequestRecord record;
    record.received = Clock::now();
    record.frame = frame;
    record.kind = ClassifyPanelRequest(frame);
    if (frame[frame_offset::kAddress] != options_.address) {
        record.outcome = RequestOutcome::kOtherAddress;
        Record(record);
        return;
    }
    SimulatorFaults faults;
    std::optional<std::vector<std::uint8_t>> reply;
    {
        // One lock covers both, so the reply and the faults applied to it belong to the same
        // moment. The model is served even when a fault will hold the reply back.
        std::lock_guard lock(mutex_);
        faults = faults_;
        reply = model_.Serve(frame);
    }
    if (!reply) {
        record.outcome = record.kind == PanelRequestKind::kUnsupported
                             ? RequestOutcome::kUnsupported
                             : RequestOutcome::kApplied;
    } else if (faults.silent || faults.flood) {
        record.outcome = RequestOutcome::kHeldBack;
    } else {
        record.outcome = RequestOutcome::kAnswered;
        record.replyLength = reply->size();
    }
    // Logged before the reply is sent, so a client that has its answer also finds the request in
    // the log.
    Record(record);
    if (record.outcome == RequestOutcome::kAnswered) {
        SendReply(std::move(*reply), faults);
    }
}

void PanelSimulator::Record(const RequestRecord& record) {
    {
        std::lock_guard lock(mutex_);
        if (log_.size() == kLogCapacity) {
            log_.pop_front();
        }
        log_.push_back(record);
        ++counters_.requests;
        if (record.outcome == RequestOutcome::kOtherAddress) {
            ++counters_.otherAddress;
        }
    }
    logChanged_.notify_all();
    // Called without mutex_, so the callback may use the getters.
    if (options_.onRequest) {
        options_.onRequest(record);
    }
}

// Counts replies over the simulator's whole life: with badCrcEvery at 3, replies 3, 6 and 9 are
// hit, whenever the fault was set. The stray byte is added last, so that reply.back() is still the
// frame's own end and noise does not touch the stray.
void PanelSimulator::ApplyReplyFaults(std::vector<std::uint8_t>& reply,
                                      const SimulatorFaults& faults) {
    ++repliesBuilt_;
    if (faults.badCrcEvery > 0 &&
        repliesBuilt_ % static_cast<std::uint64_t>(faults.badCrcEvery) == 0) {
        reply.back() ^= 0xFF;
    }
    for (std::uint8_t& byte : reply) {
        if (faults.noiseRate > 0.0 && faultRandom_.Chance(faults.noiseRate)) {
            // The mask is drawn from 1 up, since XOR with 0 would leave the byte as it was.
            byte ^= static_cast<std::uint8_t>(faultRandom_.Between(1, 255));
        }
    }
    if (faults.strayByteRate > 0.0 && faultRandom_.Chance(faults.strayByteRate)) {
        reply.insert(reply.begin(), faultRandom_.Byte());
    }
}

void PanelSimulator::SendReply(std::vector<std::uint8_t> reply, const SimulatorFaults& faults) {
    ApplyReplyFaults(reply, faults);
    if (!WaitUntil(Clock::now() + faults.answerDelay)) {
        return;
    }
    // Each chunk goes to the pty when its last bit would have left a real line.
    const std::chrono::nanoseconds byteTime = ByteTime();
    const std::size_t chunk =
        faults.splitChunk > 0 ? static_cast<std::size_t>(faults.splitChunk) : 1;
    // Due times add up from this start, so a late wake-up does not delay later chunks. At 1200
    // bit/s a byte takes about 9.17 ms; 10 bytes with splitChunk 4 and a 10 ms gap go out as 4, 4
    // and 2, at about 36.7, 83.3 and 111.7 ms.
    auto due = Clock::now();
    for (std::size_t offset = 0; offset < reply.size(); offset += chunk) {
        const std::size_t length = std::min(chunk, reply.size() - offset);
        due += byteTime * static_cast<long>(length);
        if (offset > 0 && faults.splitChunk > 0) {
            due += faults.splitGap;
        }
        if (!WaitUntil(due)) {
            return;
        }
        if (link_->PeerHungUp()) {
            OnPeerClosed();
        }
        if (peerClosed_ || !link_->Write(std::span(reply).subspan(offset, length), kWriteTimeout)) {
            std::lock_guard lock(mutex_);
            ++counters_.abortedReplies;
            return;
        }
    }
    std::lock_guard lock(mutex_);
    ++counters_.replies;
}

void PanelSimulator::SendFlood() {
    const auto now = Clock::now();
    // Credit is the number of bytes the line could have carried since the last call. At 1200 bit/s
    // a 10 ms tick earns about 1.09: one byte is sent and 0.09 kept, so rounding does not slow the
    // flood.
    floodCredit_ +=
        std::chrono::duration<double>(now - floodLast_) / std::chrono::duration<double>(ByteTime());
    floodLast_ = now;
    const auto count = static_cast<std::size_t>(std::min(std::floor(floodCredit_), 512.0));
    if (count == 0) {
        return;
    }
    floodCredit_ -= static_cast<double>(count);
    std::vector<std::uint8_t> garbage(count);
    for (std::uint8_t& byte : garbage) {
        byte = faultRandom_.Byte();
    }
    link_->Write(garbage, 0ms);  // a full line just loses the rest, as a real one would
    std::lock_guard lock(mutex_);
    counters_.floodBytes += count;
}

void PanelSimulator::OnPeerClosed() {
    // The poll, a read and a reply can each notice the same close; the output is discarded only
    // for the first.
    if (!peerClosed_) {
        peerClosed_ = true;
        link_->DiscardUnreadOutput();
    }
}

std::chrono::nanoseconds PanelSimulator::ByteTime() const {
    const int baud =
        options_.fixedBaud > 0 ? options_.fixedBaud : link_->LineBaudRate().value_or(kFallbackBaud);
    // At 1200 bit/s this gives 9,166,666 ns. The product, 11,000,000,000, does not fit in 32 bits,
    // hence the wide type.
    return std::chrono::nanoseconds(std::int64_t{kBitsPerByte} * 1'000'000'000 / baud);
}

// Returns true at the deadline and false when stopping. Other wake-ups are drained and the wait
// goes on; nothing is lost, because Serve checks the shared state itself on its next turn. ppoll
// is used because poll's whole milliseconds are too coarse for byte times.
bool PanelSimulator::WaitUntil(Clock::time_point deadline) {
    while (!stopping_) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return true;
        }
        pollfd wake{wakeRead_, POLLIN, 0};
        const timespec timeout = ToTimespec(left);
        if (ppoll(&wake, 1, &timeout, nullptr) > 0) {
            DrainWake();
        }
    }
    return false;
}

void PanelSimulator::Wake() {
    const std::uint8_t byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite_, &byte, 1);  // full: already awake
}

// Many wake-ups may have piled up; one drain answers them all.
void PanelSimulator::DrainWake() {
    std::array<std::uint8_t, 64> bytes{};
    while (read(wakeRead_, bytes.data(), bytes.size()) > 0) {
    }
}

}  // namespace lumacor
