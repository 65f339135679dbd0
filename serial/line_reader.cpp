#include "serial/line_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <utility>

#include "serial/termios_line.h"

namespace lumacor {

namespace {

// Beyond the longest hand-over length (a garbage flood), bytes are handed over in chunks of
// this size.
constexpr std::size_t kFloodChunk = 64;
// A quiet line is waited on for as long as it stays quiet; a send or a change of settings wakes
// the reader.
constexpr int kQuietWaitMs = -1;
// The scheduler's share of the gap after which a short reply is handed over.
constexpr double kGapMarginUs = 10'000.0;
constexpr int kBitsPerCharacter = 11;  // start, 8 data, parity, stop
constexpr std::size_t kReadChunk = 4096;
// A sleep through the rest of a chunk lasts this many characters longer than the rest takes
// on the line, for a sender a little late.
constexpr double kSleepMarginCharacters = 0.5;
// After a chunk's first byte the reader sleeps this many characters to see the line's pace; a
// line that brings this many bytes in that time is faster than its bit rate (a pseudo-terminal
// written to at its own pace) and is waited on instead, so that its replies are not held for
// the time they would take at the bit rate.
constexpr double kProbeCharacters = 2.0;
constexpr std::size_t kFasterThanRate = 4;

bool SetNonBlocking(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    return flags >= 0 && fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == 0 &&
           fcntl(descriptor, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

LineReader::LineReader(int descriptor, std::vector<std::size_t> handOverLengths,
                       const termios& line, const LineSettings& settings, Notify dataReady,
                       Notify failed)
    : descriptor_(descriptor),
      lengths_([&] {
          std::sort(handOverLengths.begin(), handOverLengths.end());
          return handOverLengths;
      }()),
      baudRate_(settings.baudRate > 0 ? settings.baudRate : 1200),
      line_(line),
      dataReady_(std::move(dataReady)),
      failed_(std::move(failed)) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        return;
    }
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    // Set before the thread runs, so that a read of the owner's right after the opening
    // already sees a VMIN the reader chose.
    if (!SetNonBlocking(wakeRead_) || !SetNonBlocking(wakeWrite_) || !SetMinimum(1)) {
        return;
    }
    running_ = true;
    thread_ = std::thread([this] {
        Run();
        Stopped();
    });
}

LineReader::~LineReader() {
    stop_.store(true);
    if (thread_.joinable()) {
        Wake();
        thread_.join();
    }
    for (const int end : {wakeRead_, wakeWrite_}) {
        if (end >= 0) {
            close(end);
        }
    }
}

int LineReader::ApplySettings(const LineSettings& settings) {
    std::unique_lock lock(changeMutex_);
    if (running_) {
        asked_ = settings;
        changeAsked_ = true;
        Wake();
        changeMade_.wait(lock, [this] { return !changeAsked_ || !running_; });
        if (!changeAsked_) {
            return changeResult_;
        }
        changeAsked_ = false;  // the reader stopped first: the line is this thread's now
    }
    return SetLine(settings);
}

void LineReader::MakeAskedChange() {
    const std::lock_guard lock(changeMutex_);
    if (changeAsked_) {
        changeResult_ = SetLine(asked_);
        changeAsked_ = false;
        changeMade_.notify_all();
    }
}

void LineReader::Stopped() {
    const std::lock_guard lock(changeMutex_);
    running_ = false;
    changeMade_.notify_all();
}

int LineReader::SetLine(const LineSettings& settings) {
    const std::optional<termios> next = ComposeLine(line_, settings);
    if (!next) {
        return EINVAL;
    }
    termios actual{};
    if (const int error = SetTerminal(descriptor_, *next, actual); error != 0) {
        return error;
    }
    line_ = actual;
    baudRate_.store(settings.baudRate);
    return 0;
}

void LineReader::StartReply(std::size_t expected) {
    {
        const std::lock_guard lock(mutex_);
        sinceReply_ = 0;
        expected_ = IsHandOverLength(expected) ? expected : 0;
    }
    // A reader waiting for the rest of an earlier chunk counts again from here.
    if (inBurst_.load()) {
        Wake();
    }
}

void LineReader::Acknowledge() {
    told_.store(false);
}

std::size_t LineReader::Available() const {
    const std::lock_guard lock(mutex_);
    return queue_.size() - taken_;
}

std::size_t LineReader::Take(char* into, std::size_t maximum) {
    const std::lock_guard lock(mutex_);
    const std::size_t count = std::min(maximum, queue_.size() - taken_);
    std::copy_n(queue_.begin() + static_cast<std::ptrdiff_t>(taken_), count, into);
    taken_ += count;
    if (taken_ == queue_.size()) {
        queue_.clear();  // keeps its capacity: no allocation per chunk
        taken_ = 0;
    }
    return count;
}

void LineReader::TakeInPending() {
    const std::lock_guard lock(mutex_);
    std::size_t count = 0;
    ReadWaiting(count);  // a failure is the reader's to report
}

bool LineReader::ReadWaiting(std::size_t& count) {
    count = 0;
    for (;;) {
        const std::size_t before = queue_.size();
        queue_.resize(before + kReadChunk);
        const ssize_t got = read(descriptor_, queue_.data() + before, kReadChunk);
        queue_.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        if (got == 0) {
            // With VMIN at least 1 a non-blocking read of nothing fails with EAGAIN; 0 is the
            // end of a hung-up line.
            errno = EIO;
            return false;
        }
        count += static_cast<std::size_t>(got);
        sinceReply_ += static_cast<std::size_t>(got);
        if (static_cast<std::size_t>(got) < kReadChunk) {
            return true;
        }
    }
}

bool LineReader::IsHandOverLength(std::size_t count) const {
    return std::find(lengths_.begin(), lengths_.end(), count) != lengths_.end();
}

LineReader::Wait LineReader::NextWait(bool inBurst) const {
    if (!inBurst) {
        return {1, kQuietWaitMs};
    }
    std::size_t since = 0;
    std::size_t expected = 0;
    {
        const std::lock_guard lock(mutex_);
        since = sinceReply_;
        expected = expected_;
    }
    std::size_t bytes = kFloodChunk;
    for (const std::size_t length : lengths_) {
        if (length > since && length >= expected) {
            bytes = length - since;
            break;
        }
    }
    bytes = std::min<std::size_t>(bytes, 255);  // VMIN is one byte
    const double characterUs = CharacterUs();
    const double waitUs =
        static_cast<double>(bytes) * characterUs + 3.5 * characterUs + kGapMarginUs;
    return {bytes, static_cast<int>(std::ceil(waitUs / 1000.0))};
}

double LineReader::CharacterUs() const {
    return kBitsPerCharacter * 1e6 / baudRate_.load();
}

int LineReader::SleepFor(double characters, pollfd& wake) const {
    const double us = characters * CharacterUs();
    const auto whole = static_cast<std::int64_t>(us);
    const timespec span{static_cast<time_t>(whole / 1'000'000),
                        static_cast<long>(whole % 1'000'000) * 1000};
    return ppoll(&wake, 1, &span, nullptr);
}

LineReader::Next LineReader::NextAfterRead(bool burstBegan, bool probed, std::size_t count) {
    // A chunk that began with more than one byte comes faster than byte by byte (a receive
    // FIFO, a pseudo-terminal written to in blocks): one wait on the line costs a wake-up or
    // two, as does one that came faster than the bit rate while the reader looked.
    if (burstBegan) {
        return count == 1 ? Next::kProbe : Next::kOnLine;
    }
    if (probed) {
        return count < kFasterThanRate ? Next::kRest : Next::kOnLine;
    }
    return Next::kOnLine;
}

bool LineReader::SetMinimum(std::size_t bytes) {
    if (line_.c_cc[VMIN] == static_cast<cc_t>(bytes) && line_.c_cc[VTIME] == 0) {
        return true;
    }
    termios line = line_;
    line.c_cc[VMIN] = static_cast<cc_t>(bytes);
    line.c_cc[VTIME] = 0;  // poll() honours VMIN only without VTIME
    if (tcsetattr(descriptor_, TCSANOW, &line) != 0) {
        return false;
    }
    line_ = line;
    return true;
}

void LineReader::Wake() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite_, &byte, 1);
}

void LineReader::Fail(int error) {
    failure_.store(error != 0 ? error : EIO);
    failed_();
}

void LineReader::Run() {
    bool inBurst = false;
    Next next = Next::kOnLine;
    bool kept = false;  // bytes read that the owner has not been told of
    const auto tell = [&] {
        kept = false;
        if (!told_.exchange(true)) {
            dataReady_();
        }
    };
    while (!stop_.load()) {
        MakeAskedChange();
        const Wait wait = NextWait(inBurst);
        inBurst_.store(inBurst);
        pollfd watched[2] = {{descriptor_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const Next phase = std::exchange(next, Next::kOnLine);
        const bool slept = phase != Next::kOnLine;
        if (!slept && !SetMinimum(wait.bytes)) {
            Fail(errno);
            return;
        }
        int ready = 0;
        if (phase == Next::kProbe) {
            ready = SleepFor(kProbeCharacters, watched[1]);
        } else if (phase == Next::kRest) {
            ready = SleepFor(static_cast<double>(wait.bytes) + kSleepMarginCharacters, watched[1]);
        } else {
            ready = poll(watched, 2, wait.timeoutMs);
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(errno);
            return;
        }
        const bool woken = (watched[1].revents & POLLIN) != 0;
        if (woken) {
            char drained[16];
            while (read(wakeRead_, drained, sizeof drained) > 0) {
            }
        }
        if (stop_.load()) {
            return;
        }
        if ((watched[0].revents & POLLNVAL) != 0) {
            Fail(EBADF);
            return;
        }
        std::size_t count = 0;
        std::size_t since = 0;
        std::size_t expected = 0;
        bool readable = true;
        {
            const std::lock_guard lock(mutex_);
            readable = ReadWaiting(count);
            since = sinceReply_;
            expected = expected_;
        }
        const int error = errno;
        kept = kept || count > 0;
        if (!readable || (count == 0 && (watched[0].revents & (POLLHUP | POLLERR)) != 0)) {
            if (kept) {
                tell();  // what came before the failure first
            }
            Fail(readable ? EIO : error);
            return;
        }
        if (count == 0) {
            // Silent for the whole wait: the burst is over, and what it left is handed over.
            // Woken by a new send or new settings instead, or after a sleep (the bytes it
            // slept through are late): wait again, counting anew.
            if (!woken && !slept) {
                inBurst = false;
                if (kept) {
                    tell();
                }
            }
            if (phase == Next::kProbe && !woken) {
                next = Next::kRest;  // nothing more yet: no faster than the bit rate
            }
            continue;
        }
        // The first bytes after a quiet line, and those of the look at its pace, are kept until
        // the rest of their chunk is in (or the line falls silent): the owner could do nothing
        // with them alone.
        const bool probed = phase == Next::kProbe;
        if (lengths_.empty() || (inBurst && !probed) ||
            (since >= expected && IsHandOverLength(since))) {
            tell();
        }
        // A complete longest or expected reply leaves the line quiet; anything after it starts
        // afresh.
        const bool wasInBurst = std::exchange(
            inBurst, !lengths_.empty() && since != lengths_.back() && since != expected);
        next = NextAfterRead(inBurst && !wasInBurst, probed && inBurst, count);
    }
}

}  // namespace lumacor
