#pragma once

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <functional>
#include <vector>

namespace lumacor {

// Decides when the bytes of a reply that a port hands over a few at a time (QSerialPort on
// Windows raises readyRead for each byte at a low bit rate) are handed to the owner, so that
// the owner sees a reply once, whole, rather than at every length it passes: a measurement
// reply passing the status reply's length would otherwise be tried as one at its 21st byte.
//
// The rule is the port reader's on POSIX systems: the bytes since the last StartReply() are
// handed over the moment their count is one of the hand-over lengths (none shorter than the
// expected reply, when the request says which); beyond the longest length, at every arrival (a
// flood); and whatever is left once the line has been silent for the frame gap (3.5 character
// times, and a margin for the scheduler) after the bytes it expected were due, so that a short
// or broken reply is handed over too. A port that tells of its bytes in batches (Wine's serial
// ports do, about every 50 ms) thus never makes a reply under way look broken.
class ReplyGate : public QObject {
    Q_OBJECT

  public:
    using Notify = std::function<void()>;

    ReplyGate(std::vector<std::size_t> handOverLengths, int baudRate, Notify handOver,
              QObject* parent = nullptr);

    void SetBaudRate(int baudRate) { baudRate_ = baudRate; }
    // A request is about to leave; `expected` (0: not known) is the length of its reply.
    void StartReply(std::size_t expected);
    // `count` more bytes have arrived.
    void Arrived(std::size_t count);

    // The silence after which what arrived is handed over, in milliseconds.
    int GapMs() const;

  private:
    bool IsHandOverLength(std::size_t count) const;
    void HandOver();
    // How long the line may stay silent now before what arrived is handed over, in ms.
    int SilenceAllowedMs() const;

    const std::vector<std::size_t> lengths_;  // ascending
    int baudRate_;
    Notify handOver_;
    std::size_t since_ = 0;     // bytes since StartReply()
    std::size_t expected_ = 0;  // of the current reply; 0: any hand-over length
    bool held_ = false;         // bytes arrived that the owner has not been told of
    QTimer silence_;
};

}  // namespace lumacor
