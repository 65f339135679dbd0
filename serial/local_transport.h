#pragma once

#include <QtGlobal>
#include <chrono>
#include <memory>

#include "serial/port_transport.h"

#ifdef Q_OS_WIN
#include <QSerialPort>
#endif

namespace lumacor {

class LineReader;
class LocalLine;
class ReplyGate;

// A serial port of this machine (a device path such as /dev/ttyS0, or COM1), or a
// pseudo-terminal standing for one.
//
// On POSIX systems the port is a terminal device of its own (LocalLine: opened, held and set
// up through termios) read by a LineReader on a thread of its own, which also makes every
// change of the line's settings; writes go straight to the descriptor. Given the lengths of
// the owner's replies (SetHandOverLengths), the reader hands a reply over in one event rather
// than one per byte. On Windows QSerialPort opens, configures, reads and writes, raising one
// event per chunk the driver hands over.
//
// No write blocks the caller for longer than kSendWait: a line that does not take the bytes
// within it (output suspended, a hung adapter) fails the write with a description saying the
// frame did not go out, its queued output is dropped, and the port stays open, so the caller's
// rhythm holds and its next send goes out as soon as the line moves again. A device that has
// gone or a write that fails outright closes the port, as a lost device does.
class LocalTransport : public PortTransport {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kSendWait{50};

    explicit LocalTransport(QObject* parent = nullptr);
    ~LocalTransport() override;

    void Open(const QString& device, const LineSettings& settings, qint64 readBufferSize) override;
    void Close() override;
    bool IsOpen() const override;
    void ApplySettings(const LineSettings& settings) override;
    void TakeInPending() override;
    qint64 BytesAvailable() const override;
    qint64 Read(char* into, qint64 maximum) override;
    void Write(const QByteArray& bytes) override;
    void CheckLineSettings(const LineSettings& wanted, WarningSink report) override;
    qintptr NativeHandle() const override;
    void SetHandOverLengths(std::vector<std::size_t> lengths) override;
    void ExpectReply(std::size_t length) override { expectedReply_ = length; }

  private:
    void ClosePort();
    QString RefuseStalledSend();
    QString DescribeSendFailure(const QString& reason);
    void FailWhileOpen();
    // Drops what the line has not taken yet (each system's own way).
    void DropUnsentOutput();

    QString device_;
    std::vector<std::size_t> handOverLengths_;
    std::size_t expectedReply_ = 0;  // for the next Write() only

#ifdef Q_OS_WIN
    void WriteToDriver(const QByteArray& bytes, std::chrono::steady_clock::time_point deadline);
    void StartGate(int baudRate);
    void OnReadyRead();
    void OnErrorOccurred(QSerialPort::SerialPortError error);
    QString DescribeOpenFailure() const;

    QSerialPort port_;
    bool opening_ = false;
    bool draining_ = false;
    std::unique_ptr<ReplyGate> gate_;  // with hand-over lengths only
    qint64 gateCounted_ = 0;           // bytes waiting in the port that the gate has seen
#else
    bool LineTakesData(std::chrono::steady_clock::time_point deadline);
    void WriteToDescriptor(const QByteArray& bytes, std::chrono::steady_clock::time_point deadline);
    void OnReaderData();
    void OnReaderFailed();

    std::unique_ptr<LocalLine> line_;
    std::unique_ptr<LineReader> reader_;  // runs while line_ is open
#endif
};

}  // namespace lumacor
