#pragma once

#include <QSerialPort>

#include "serial/port_transport.h"

namespace lumacor {

// A serial port of this machine (a device path such as /dev/ttyS0, or COM1), or a
// pseudo-terminal standing for one. The only place that knows QSerialPort.
class LocalTransport : public PortTransport {
    Q_OBJECT

  public:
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

  private:
    void OnReadyRead();
    void OnErrorOccurred(QSerialPort::SerialPortError error);
    QString DescribeOpenFailure() const;
    QString DescribeSendFailure();

    QSerialPort port_;
    QString device_;
    bool opening_ = false;
    bool draining_ = false;
};

}  // namespace lumacor
