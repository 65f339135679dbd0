#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "protocol/fault_latch.h"
#include "sharing/panel_snapshot.h"
#include "sharing/server_options.h"

class QTcpServer;
class QTcpSocket;

namespace lumacor::sharing {

// One client of the server: reads its frames, answers each from the snapshot, and drops the
// client when it sends something that is not Modbus TCP, stays silent too long, or stops
// reading its answers.
class ModbusConnection : public QObject {
    Q_OBJECT

  public:
    ModbusConnection(QTcpSocket* socket, const PanelSnapshot& snapshot,
                     std::chrono::milliseconds idleTimeout, QObject* parent);

  private:
    void OnReadyRead();
    void Drop();

    QTcpSocket* socket_;
    const PanelSnapshot& snapshot_;
    QByteArray pending_;
    QTimer idle_;
    bool dropped_ = false;
};

// The read-only Modbus TCP server: listens on the address it was given and nowhere else,
// serves the panel's snapshot to the clients the allow list lets in, and never sends
// anything towards the unit. Lives on a thread of its own (ModbusSharing), so that neither
// the window nor the poll cycle ever waits for a client.
class ModbusTcpServer : public QObject {
    Q_OBJECT

  public:
    ModbusTcpServer(const PanelSnapshot& snapshot, ModbusServerOptions options,
                    QObject* parent = nullptr);

    // Resolves the host and listens on each of its addresses; a failure is reported once and
    // tried again quietly every retry period. Call on the server's own thread.
    void Start();
    int ClientCount() const { return clients_; }

  signals:
    // Listening on these addresses ("127.0.0.1:1502").
    void listening(const QString& addresses);
    // Could not listen: the operator's text, the reason included. Once, until it succeeds.
    void listenFailed(const QString& message);

  private:
    void TryListen();
    void CloseListeners();
    void OnNewConnection(QTcpServer* listener);

    const PanelSnapshot& snapshot_;
    const ModbusServerOptions options_;
    std::vector<QTcpServer*> listeners_;
    QTimer retry_;
    FaultLatch<> failureReported_;
    int clients_ = 0;
};

}  // namespace lumacor::sharing
