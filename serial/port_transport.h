#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

#include "serial/line_settings.h"

namespace lumacor {

// What carries the bytes of one CMSComm: a local serial port, or a serial device server
// reached over TCP. CMSComm keeps the properties and the event; a transport only opens,
// configures, reads and writes, and says when its line went away.
//
// Every failure of an operation is thrown as SerialError with a description that names the
// device. A transport that fails while open closes itself, keeps the description (Fault())
// and emits lost(); its next Open() clears it.
class PortTransport : public QObject {
    Q_OBJECT

  public:
    using WarningSink = std::function<void(const QString& warning)>;

    explicit PortTransport(QObject* parent = nullptr) : QObject(parent) {}
    ~PortTransport() override = default;

    // Opens `device` with `settings` and an input buffer of `readBufferSize` bytes.
    virtual void Open(const QString& device, const LineSettings& settings,
                      qint64 readBufferSize) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Changes the line settings of the open port; takes effect at once.
    virtual void ApplySettings(const LineSettings& settings) = 0;

    // Takes in what the driver or the connection holds, without emitting dataArrived: what
    // arrived before this call is no new event.
    virtual void TakeInPending() = 0;
    virtual qint64 BytesAvailable() const = 0;
    virtual qint64 Read(char* into, qint64 maximum) = 0;

    // Hands `bytes` to the line as one block; returns once the driver or the connection holds
    // them, without waiting for the far end.
    virtual void Write(const QByteArray& bytes) = 0;

    // The lengths of the replies the owner recognises. A transport may then hold back the
    // bytes between the first of a reply and those that complete one of these lengths (counted
    // from the last Write()) and raise one dataArrived for the chunk, rather than one for each
    // byte; it hands over every byte, the last of a complete reply at once, and what does not
    // complete one once the line has fallen silent. Takes effect at the next Open().
    virtual void SetHandOverLengths(std::vector<std::size_t> lengths) { (void)lengths; }
    // The length of the reply the next Write() asks for (one of the hand-over lengths; 0: not
    // known): a transport that holds bytes back then hands the reply over once, at that length.
    virtual void ExpectReply(std::size_t length) { (void)length; }

    // The opening's discard of waiting input: a transport with buffers beyond this machine
    // empties them too. What arrives before they are empty never reaches Read().
    virtual void DiscardRemoteInput() {}

    // Calls `report` once with a warning naming the device when `wanted` did not take on the
    // line (a driver or server that keeps its own parity or bit rate), now or later; never
    // when it did or when the transport cannot tell.
    virtual void CheckLineSettings(const LineSettings& wanted, WarningSink report) = 0;

    // What closed the transport while it was open; empty otherwise.
    const QString& Fault() const { return fault_; }

    // The descriptor of an open local port, for reading back its settings; -1 otherwise.
    virtual qintptr NativeHandle() const { return -1; }

  signals:
    // Bytes arrived and can be read.
    void dataArrived();
    // The line went away while open; the transport has closed and Fault() says why.
    void lost();

  protected:
    void SetFault(const QString& description) { fault_ = description; }
    void ClearFault() { fault_.clear(); }

  private:
    QString fault_;
};

}  // namespace lumacor
