#pragma once

#include <poll.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/line_settings.h"

namespace lumacor {

// Reads an open local serial port (POSIX descriptor) on a thread of its own, so that the
// window's thread is woken once per chunk of a reply rather than once per byte.
//
// A line without a receive FIFO hands over each byte on its own; waking the window's event
// loop for each costs several times what the byte itself does, and so does a wait on the line
// itself: the kernel wakes a task waiting on a terminal at every byte it takes in, even with
// VMIN set (the wait then goes back to sleep inside the kernel). So once the first byte of a
// chunk is in, the reader sleeps away from the line (on its wake-up pipe alone) for two
// characters' time to see the line's pace, then, unless the line brings bytes faster than its
// bit rate (a pseudo-terminal written to at its own pace, which is waited on instead), for as
// long as the rest of the chunk takes on the line at its bit rate, and reads what came. Bytes still
// missing after that (a late sender, a short reply) are waited for in poll() with VMIN set to
// their number (VTIME 0), so that poll() returns once they are all there or the line falls
// silent. A quiet line is waited on with VMIN 1, which needs no change of the line's settings
// for a reply that comes whole. What it reads it keeps, in order, until the owner takes it.
//
// When the owner is told (`dataReady`, called on the reader's thread; at most once until the
// owner calls Acknowledge()):
// - when the bytes since the last StartReply() reach one of the hand-over lengths (the lengths
//   of the replies the owner recognises; none shorter than the reply the request expects, when
//   the owner says which), at once: a reply is complete the moment its last byte is read;
// - otherwise when the line has been silent for the frame gap (3.5 character times, and a
//   margin for the scheduler) after the bytes it expected were due, so that a short or broken
//   reply is handed over too, and beyond the longest length in chunks (a garbage flood).
// Every byte is handed over; none is held longer than the time its chunk takes on the line
// plus the gap.
//
// Without hand-over lengths, every read is handed over at once.
//
// The reader's thread is the only one that changes the line's settings while it runs: VMIN as
// its reading needs, and the owner's changes (ApplySettings), which it makes between two waits
// from the settings it keeps, so that no change can undo another.
//
// A failure of the descriptor (the device went away, the other side of a pty closed) stops the
// reader and calls `failed` on its thread, after any bytes read before it were handed over; in
// the middle of a chunk it is seen when the sleep through the chunk ends (within the time of a
// reply on the line).
class LineReader {
  public:
    using Notify = std::function<void()>;

    // `line` is what the descriptor is set to now, `settings` what it stands for.
    LineReader(int descriptor, std::vector<std::size_t> handOverLengths, const termios& line,
               const LineSettings& settings, Notify dataReady, Notify failed);
    // Stops the thread and waits for it; the descriptor is left open.
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // False when the reader could not start (no thread, no wake-up pipe); nothing is read then.
    bool Started() const { return thread_.joinable(); }

    // Sets the line to `settings` (which ComposeLine can express) and returns once it is set:
    // 0, or the errno of the failure, the line then unchanged. Made on the reader's thread while
    // it runs, on the caller's once it has stopped.
    int ApplySettings(const LineSettings& settings);
    // A request is about to leave: the hand-over lengths count from here. `expected`, when it
    // is one of the hand-over lengths, is the length of the reply this request asks for: the
    // shorter lengths are passed over (a measurement reply is not handed over when it passes a
    // status reply's length) and the reply ends there (nothing more is waited for after it).
    void StartReply(std::size_t expected = 0);

    // Lets the reader tell the owner again; call before taking what is there.
    void Acknowledge();
    std::size_t Available() const;
    std::size_t Take(char* into, std::size_t maximum);
    // Reads what the driver holds now, without telling the owner.
    void TakeInPending();
    // The errno of the failure that stopped the reader; 0 while it runs.
    int Failure() const { return failure_.load(); }

  private:
    void Run();
    // How many bytes to wait for, and for how long (ms; -1: as long as it takes).
    struct Wait {
        std::size_t bytes;
        int timeoutMs;
    };
    Wait NextWait(bool inBurst) const;
    double CharacterUs() const;
    // Waits on the wake-up pipe alone for as long as `characters` take on the line; poll()'s
    // result.
    int SleepFor(double characters, pollfd& wake) const;
    // How the wait after a read goes: on the line (VMIN), a short sleep to see the line's pace,
    // or asleep through the rest of the chunk.
    enum class Next { kOnLine, kProbe, kRest };
    static Next NextAfterRead(bool burstBegan, bool probed, std::size_t count);
    bool IsHandOverLength(std::size_t count) const;
    bool SetMinimum(std::size_t bytes);
    // Makes a change ApplySettings asked for; on the reader's thread.
    void MakeAskedChange();
    int SetLine(const LineSettings& settings);
    void Stopped();
    // Reads all the driver holds into the queue (the lock held); false on a failure.
    bool ReadWaiting(std::size_t& count);
    void Fail(int error);
    void Wake();

    const int descriptor_;
    const std::vector<std::size_t> lengths_;  // ascending
    std::atomic<int> baudRate_;
    termios line_;  // as set; changed only by the thread that owns the line's settings
    Notify dataReady_;
    Notify failed_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> told_{false};
    std::atomic<bool> inBurst_{false};
    std::atomic<int> failure_{0};
    mutable std::mutex mutex_;
    std::vector<char> queue_;  // read, not yet taken
    std::size_t taken_ = 0;    // of queue_, already taken
    std::size_t sinceReply_ = 0;
    std::size_t expected_ = 0;  // of the current reply; 0: any hand-over length
    // A change asked for by ApplySettings, and its result.
    std::mutex changeMutex_;
    std::condition_variable changeMade_;
    bool running_ = false;
    bool changeAsked_ = false;
    LineSettings asked_;
    int changeResult_ = 0;
    std::thread thread_;
};

}  // namespace lumacor
