#pragma once

#include <QTimer>
#include <memory>
#include <optional>

#include "protocol/fault_latch.h"
#include "serial/network_socket.h"
#include "serial/port_transport.h"
#include "serial/rfc2217_session.h"

namespace lumacor {

// A serial device server reached over TCP: raw (tcp://HOST:PORT, the server's own
// configuration sets the line) or telnet with RFC 2217 (rfc2217://HOST:PORT, this program
// sets the line as on a local port).
//
// Connecting never blocks: Open() starts it and the port reads open at once. Data written
// meanwhile goes out once connected (after the line settings). A connection refused, timed
// out, to an unknown host, or dropped, closes the transport with a description naming the
// server and the reason (with the server's last words when it said something before it
// closed), and emits lost(). That begins an outage: the next openings retry quietly, and
// while they fail, however they fail (a server that accepts and closes again included),
// nothing more is emitted. The outage ends once a connection has held for kSettledMs; the
// first that connects sends what was written.
//
// Reading never waits: finding nothing yet is no failure.
//
// The connection itself is the network module's (serial/network_socket.h), loaded at the
// first Open(); when it cannot be loaded, that Open() fails naming the module's file.
class NetworkTransport : public PortTransport {
    Q_OBJECT

  public:
    enum class Mode { kRaw, kRfc2217 };

    static constexpr int kConnectTimeoutMs = 3000;
    // How long the server has to answer the option and the line settings.
    static constexpr int kConfirmTimeoutMs = 2000;
    // How long data is dropped after a purge the server does not confirm.
    static constexpr int kPurgeTimeoutMs = 1000;
    // How long a connection must hold for the line to count as back after an outage: a
    // server that accepts and then closes (its device missing, busy) is still the same fault.
    static constexpr int kSettledMs = 5000;
    // How much of what the server sent last is kept to name its words when it closes.
    static constexpr qsizetype kHeardLimit = 256;

    explicit NetworkTransport(Mode mode, QObject* parent = nullptr);
    ~NetworkTransport() override;

    void Open(const QString& device, const LineSettings& settings, qint64 readBufferSize) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    void ApplySettings(const LineSettings& settings) override;
    void TakeInPending() override;
    qint64 BytesAvailable() const override { return received_.size(); }
    qint64 Read(char* into, qint64 maximum) override;
    void Write(const QByteArray& bytes) override;
    void DiscardRemoteInput() override;
    void CheckLineSettings(const LineSettings& wanted, WarningSink report) override;

    // True once the connection is up (the port reads open from Open() on).
    bool Connected() const { return connected_; }

  private:
    void OnConnected();
    void OnReadyRead();
    void OnSocketFailed(SocketFailure failure, const QString& text);
    void OnConfirmTimeout();
    // Takes bytes from the server into the input, passing on the telnet answers.
    void TakeIn(const QByteArray& bytes);
    void Hear(const QByteArray& data);
    // What the server said last, read from the socket to its end; empty when nothing
    // readable.
    QString LastWords();
    void Fail(const QString& reason);
    void Shutdown();
    void Send(const QByteArray& bytes);
    void FinishLineCheck();
    void CheckRawLine(const LineSettings& wanted, const WarningSink& report);

    // The socket from the network module, made at the first Open().
    void MakeSocket();

    const Mode mode_;
    std::unique_ptr<NetworkSocket> socket_;
    QTimer connectTimer_;
    QTimer confirmTimer_;
    QTimer purgeTimer_;
    QTimer settleTimer_;
    Rfc2217Session session_;
    QString device_;
    LineSettings settings_;
    qint64 readLimit_ = 1024;
    bool open_ = false;
    bool connected_ = false;
    FaultLatch<> outage_;  // a failure was reported and no connection has held since
    bool draining_ = false;
    bool purgeOnConnect_ = false;
    QByteArray received_;
    QByteArray heard_;          // the last data the server sent on this connection
    QByteArray waitingOutput_;  // written while connecting
    std::optional<LineSettings> checkWanted_;
    WarningSink checkReport_;
};

}  // namespace lumacor
