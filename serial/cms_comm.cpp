#include "serial/cms_comm.h"

#include <utility>

#include "serial/serial_error.h"
#include "serial/traffic_trace.h"
#include "serial/transport_factory.h"

namespace lumacor {

CMSComm::CMSComm(QObject* parent) : CMSComm(nullptr, parent) {}

CMSComm::CMSComm(ComPorts* ports, QObject* parent) : QObject(parent), ports_(ports) {
    settings_ = ParseLineSettings(settingsText_);
}

CMSComm::~CMSComm() = default;

void CMSComm::SetCommPort(short port) {
    if (PortOpen() && port != commPort_) {
        throw SerialError(QStringLiteral("串口 %1 已打开，不能更换端口号").arg(Device()));
    }
    if (port < 1) {
        throw SerialError(QStringLiteral("无效的端口号：%1").arg(port));
    }
    commPort_ = port;
}

void CMSComm::SetInBufferSize(short bytes) {
    if (PortOpen() || bytes <= 0) {
        throw SerialError(
            QStringLiteral("串口 %1：不能设置输入缓冲区大小 %2").arg(Device()).arg(bytes));
    }
    inBufferSize_ = bytes;
}

void CMSComm::SetOutBufferSize(short bytes) {
    if (PortOpen() || bytes <= 0) {
        throw SerialError(
            QStringLiteral("串口 %1：不能设置输出缓冲区大小 %2").arg(Device()).arg(bytes));
    }
    outBufferSize_ = bytes;
}

bool CMSComm::PortOpen() const {
    return transport_ && transport_->IsOpen();
}

QString CMSComm::Device() const {
    return device_.isEmpty() ? ComPorts::DeviceIn(ports_, commPort_) : device_;
}

qintptr CMSComm::NativeHandle() const {
    return transport_ ? transport_->NativeHandle() : -1;
}

QString CMSComm::FaultDescription() const {
    return lostFault_;
}

void CMSComm::CheckLineSettings(PortTransport::WarningSink report) {
    if (PortOpen()) {
        transport_->CheckLineSettings(settings_, std::move(report));
    }
}

void CMSComm::SetPortOpen(bool open) {
    if (!open) {
        if (transport_) {
            transport_->Close();
        }
        return;
    }
    if (PortOpen()) {
        throw SerialError(QStringLiteral("串口 %1 已经打开").arg(Device()));
    }
    ++openingAttempts_;
    device_ = ComPorts::DeviceIn(ports_, commPort_);
    lostFault_.clear();
    const TransportKind kind = TransportKindOf(device_);
    if (!transport_ || kind != transportKind_) {
        transport_ = MakeTransport(kind);
        transportKind_ = kind;
        connect(transport_.get(), &PortTransport::dataArrived, this, &CMSComm::OnDataArrived);
        connect(transport_.get(), &PortTransport::lost, this, &CMSComm::OnLost);
    }
    transport_->SetHandOverLengths(handOverLengths_);
    // Kept through the attempt, so that the number cannot pass to another terminal meanwhile.
    std::unique_ptr<TerminalWatch> watch = std::move(heldAtLastOpening_);
    try {
        transport_->Open(device_, settings_, inBufferSize_);
    } catch (const SerialError& error) {
        if (error.WhatCaused() == SerialError::Cause::kDeviceHeld &&
            IsBarePseudoTerminal(device_)) {
            const bool same = watch && watch->Device() == device_ && watch->StillThere();
            heldAtLastOpening_ = same ? std::move(watch) : std::make_unique<TerminalWatch>(device_);
        }
        throw;
    }
    // The first read after an opening is the sequence's discard of what was waiting.
    discardPending_ = true;
}

void CMSComm::SetSettings(const QString& text) {
    const LineSettings parsed = ParseLineSettings(text);
    if (PortOpen()) {
        transport_->ApplySettings(parsed);
    }
    settings_ = parsed;
    settingsText_ = text;
}

void CMSComm::SetParityReplace(const QString& replacement) {
    // A local port delivers bytes with parity errors as received, which is what "" asks for.
    if (!replacement.isEmpty()) {
        throw SerialError(QStringLiteral("串口 %1：不支持校验错误替换字符").arg(Device()));
    }
}

void CMSComm::SetInputMode(int mode) {
    if (mode != 0 && mode != 1) {
        throw SerialError(QStringLiteral("串口 %1：无效的输入模式 %2").arg(Device()).arg(mode));
    }
    // Both modes hand over the same bytes: Input() returns them as a byte array either way.
}

void CMSComm::SetRThreshold(short threshold) {
    rThreshold_ = threshold;
}

void CMSComm::SetInputLen(short length) {
    if (length < 0) {
        throw SerialError(QStringLiteral("串口 %1：无效的读取长度 %2").arg(Device()).arg(length));
    }
    inputLen_ = length;
}

void CMSComm::RequireOpen(const char* operation) const {
    if (PortOpen()) {
        return;
    }
    if (transport_ && !transport_->Fault().isEmpty()) {
        throw SerialError(transport_->Fault());
    }
    throw SerialError(
        QStringLiteral("串口 %1 未打开，不能%2").arg(Device(), QString::fromUtf8(operation)));
}

QByteArray CMSComm::Input() {
    RequireOpen("读取数据");
    // Nothing taken in yet (right after opening, or a read without an event): fetch what the
    // line holds, so that it too counts as waiting.
    transport_->TakeInPending();
    if (!PortOpen()) {
        RequireOpen("读取数据");
    }
    const qint64 limit = inputLen_ > 0 ? qMin<qint64>(inputLen_, inBufferSize_) : inBufferSize_;
    // One array reused for every read: once the caller has let go of the last one, filling it
    // again allocates nothing, however many small chunks the line delivers.
    const qint64 count = qMin(limit, transport_->BytesAvailable());
    input_.resize(count);
    input_.resize(qMax<qint64>(transport_->Read(input_.data(), count), 0));
    if (discardPending_) {
        discardPending_ = false;
        transport_->DiscardRemoteInput();
    }
    traffic_trace::Received(Device(), input_);
    return input_;
}

void CMSComm::ExpectReply(std::size_t length) {
    expectedReply_ = length;
}

void CMSComm::SetOutput(const QByteArray& bytes) {
    const std::size_t expected = std::exchange(expectedReply_, 0);
    RequireOpen("发送数据");
    if (bytes.size() > outBufferSize_) {
        throw SerialError(QStringLiteral("串口 %1：发送数据超过输出缓冲区（%2 字节）")
                              .arg(Device())
                              .arg(outBufferSize_));
    }
    traffic_trace::Sent(Device(), bytes);
    transport_->ExpectReply(expected);
    transport_->Write(bytes);
}

void CMSComm::OnDataArrived() {
    if (rThreshold_ <= 0) {
        return;
    }
    RaiseEvent(comm_event::kReceive);
}

void CMSComm::RaiseEvent(short code) {
    commEvent_ = code;
    emit OnComm();
}

void CMSComm::OnLost() {
    // Raised from the event loop, not from inside the transport's own notification. The
    // description goes with the event: a tick in between may already be opening again.
    QMetaObject::invokeMethod(
        this,
        [this, description = transport_->Fault()] {
            lostFault_ = description;
            RaiseEvent(comm_event::kDeviceLost);
        },
        Qt::QueuedConnection);
}

}  // namespace lumacor
