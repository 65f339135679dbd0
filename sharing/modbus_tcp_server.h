#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "protocol/fault_latch.h"
#include "sharing/modbus_server_module.h"

class QTcpServer;
class QTcpSocket;

namespace lumacor::sharing {

// One client of the server: reads its frames, answers each from the snapshot, and drops the
// client when it sends something that is not Modbus TCP, stays silent too long, or stops
// reading its answers.
class ModbusConnection : public QObject {
    Q_OBJECT

  public:
    ModbusConnection(QTcpSocket* socket, const ModbusServerCalls& calls,
                     std::chrono::milliseconds idleTimeout, QObject* parent);

  private:
    void OnReadyRead();
    void Drop();

    QTcpSocket* socket_;
    const ModbusServerCalls& calls_;
    QByteArray pending_;
    QTimer idle_;
    bool dropped_ = false;
};

// The read-only Modbus TCP server: listens on the address it was given and nowhere else,
// answers the clients the allow list lets in from the program's snapshot, and never sends
// anything towards the unit. Lives on a thread of its own (ModbusSharing), so that neither
// the window nor the poll cycle ever waits for a client. The module's own: the program knows
// it as a QObject (modbus_server_module.h).
class ModbusTcpServer : public QObject {
    Q_OBJECT

  public:
    ModbusTcpServer(ModbusServerOptions options, ModbusServerCalls calls);

    // Resolves the host and listens on each of its addresses; a failure is reported once and
    // tried again quietly every retry period. Call on the server's own thread.
    Q_INVOKABLE void Start();

  private:
    void TryListen();
    void CloseListeners();
    void OnNewConnection(QTcpServer* listener);

    const ModbusServerOptions options_;
    const ModbusServerCalls calls_;
    std::vector<QTcpServer*> listeners_;
    QTimer retry_;
    FaultLatch<> failureReported_;
    int clients_ = 0;
};

}  // namespace lumacor::sharing
