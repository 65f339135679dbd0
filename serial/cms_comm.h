#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "serial/com_ports.h"
#include "serial/line_settings.h"
#include "serial/port_transport.h"
#include "serial/reopen_policy.h"
#include "serial/transport_factory.h"

namespace lumacor {

// Event codes read from CMSComm::CommEvent() after OnComm.
namespace comm_event {
inline constexpr short kReceive = 2;
// The device went away or failed while open (adapter pulled out, other side of a pty
// closed). The port has been closed; FaultDescription() says what happened.
inline constexpr short kDeviceLost = 1012;
}  // namespace comm_event

// One window's serial port, exposing the properties the windows use and the OnComm event.
// Each window owns its own instance; the device is held from PortOpen(true) until
// PortOpen(false) or destruction. Every failure is thrown as SerialError.
//
// The device's name chooses what carries the bytes (see MakeTransport): a local port, or a
// serial device server over TCP; the windows see no difference. Which device stands for the
// CommPort number comes from the program's ComPorts, read at each opening; a port given none
// opens the platform's own name.
class CMSComm : public QObject {
    Q_OBJECT

  public:
    explicit CMSComm(QObject* parent = nullptr);
    // `ports` outlives the port.
    explicit CMSComm(ComPorts* ports, QObject* parent = nullptr);
    ~CMSComm() override;

    // The table this port opens its number through; null: the platform's own names.
    ComPorts* Ports() const { return ports_; }

    void SetCommPort(short port);
    short CommPort() const { return commPort_; }
    void SetInBufferSize(short bytes);
    void SetOutBufferSize(short bytes);
    bool PortOpen() const;
    void SetPortOpen(bool open);
    void SetSettings(const QString& text);
    QString Settings() const { return settingsText_; }
    void SetParityReplace(const QString& replacement);
    void SetInputMode(int mode);
    void SetRThreshold(short threshold);
    void SetInputLen(short length);
    QByteArray Input();
    void SetOutput(const QByteArray& bytes);
    short CommEvent() const { return commEvent_; }

    // The device this port opens, or last opened.
    QString Device() const;
    // What happened when the event kDeviceLost was raised; empty otherwise.
    // Kept until the next opening.
    QString FaultDescription() const;
    // The descriptor of the open port, for reading back line settings; -1 when closed or
    // when the port is no local one.
    qintptr NativeHandle() const;
    // Calls `report` (now, or later from the event loop) with a warning when the line did not
    // take the current settings; see PortTransport::CheckLineSettings.
    void CheckLineSettings(PortTransport::WarningSink report);
    // The lengths of the replies the window recognises: the port may then raise one receive
    // event per chunk of a reply rather than one per byte, the last byte of a reply of one of
    // these lengths (counted from the last send) at once (see
    // PortTransport::SetHandOverLengths). Takes effect at the next opening.
    void SetHandOverLengths(std::vector<std::size_t> lengths) {
        handOverLengths_ = std::move(lengths);
    }
    // The length of the reply the next send asks for, when it is one of the hand-over
    // lengths: that reply is then handed over in one receive event (see
    // PortTransport::ExpectReply). Applies to the next send only.
    void ExpectReply(std::size_t length);
    // How many times the port was told to open, successfully or not.
    int OpeningAttempts() const { return openingAttempts_; }
    // A watch on the pseudo-terminal (a bare /dev/pts/N) that the last opening found held by
    // another program; null when that opening succeeded, failed for another reason, or the
    // device is no such terminal.
    const TerminalWatch* HeldAtLastOpening() const { return heldAtLastOpening_.get(); }

  signals:
    void OnComm();

  private:
    void OnDataArrived();
    void OnLost();
    void RequireOpen(const char* operation) const;
    void RaiseEvent(short code);

    ComPorts* ports_ = nullptr;
    std::unique_ptr<PortTransport> transport_;
    short commPort_ = 1;
    short inBufferSize_ = 1024;
    short outBufferSize_ = 512;
    short rThreshold_ = 0;
    short inputLen_ = 0;
    QString settingsText_ = QStringLiteral("1200,m,8,1");
    LineSettings settings_;
    short commEvent_ = 0;
    TransportKind transportKind_ = TransportKind::kLocal;
    bool discardPending_ = false;
    int openingAttempts_ = 0;
    std::unique_ptr<TerminalWatch> heldAtLastOpening_;
    QString device_;
    QString lostFault_;
    QByteArray input_;
    std::vector<std::size_t> handOverLengths_;
    std::size_t expectedReply_ = 0;  // for the next send only
};

}  // namespace lumacor
