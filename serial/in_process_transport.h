#pragma once

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <memory>

#include "serial/port_transport.h"

namespace lumacor {

// A device that lives in this process and answers what the program writes, as a unit on a
// line would: the simulated panel of the demo mode on a system without pseudo-terminals.
class InProcessDevice {
  public:
    virtual ~InProcessDevice() = default;
    // The bytes the program wrote; returns what the device sends back (empty: nothing).
    // Called on the thread of the transport that wrote.
    virtual QByteArray Answer(const QByteArray& written) = 0;
};

// Device names of the form sim:NAME stand for an in-process device registered under that
// name. A name nothing is registered under opens as a device that does not exist.
bool IsInProcessDeviceName(const QString& device);
void RegisterInProcessDevice(const QString& device, std::shared_ptr<InProcessDevice> peer);
void UnregisterInProcessDevice(const QString& device);

// The transport to an in-process device. The answer to each write arrives as a line would
// carry it: after a short answer delay and the time its bytes take at the bit rate set (11
// bits a byte: start, 8 data, parity, stop), handed over whole, in one dataArrived. Any line
// settings take.
class InProcessTransport : public PortTransport {
    Q_OBJECT

  public:
    static constexpr std::chrono::milliseconds kAnswerDelay{20};

    explicit InProcessTransport(QObject* parent = nullptr);

    void Open(const QString& device, const LineSettings& settings, qint64 readBufferSize) override;
    void Close() override;
    bool IsOpen() const override { return peer_ != nullptr; }
    void ApplySettings(const LineSettings& settings) override;
    void TakeInPending() override {}
    qint64 BytesAvailable() const override { return input_.size(); }
    qint64 Read(char* into, qint64 maximum) override;
    void Write(const QByteArray& bytes) override;
    void CheckLineSettings(const LineSettings&, WarningSink) override {}

  private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        QByteArray bytes;
    };
    void Deliver();
    void ArmTimer();

    std::shared_ptr<InProcessDevice> peer_;
    int baudRate_ = 1200;
    qint64 readBufferSize_ = 0;
    QByteArray input_;
    std::deque<Pending> pending_;
    QTimer timer_;
};

}  // namespace lumacor
