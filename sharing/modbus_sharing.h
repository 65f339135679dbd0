#pragma once

#include <QObject>
#include <QThread>

#include "sharing/panel_snapshot.h"
#include "sharing/server_options.h"

namespace lumacor::sharing {

class ModbusTcpServer;

// The panel shared with the station's SCADA: the snapshot the acquisition feeds, and the
// Modbus TCP server that serves it on a thread of its own. Nothing listens until Start().
class ModbusSharing : public QObject {
    Q_OBJECT

  public:
    explicit ModbusSharing(ModbusServerOptions options, QObject* parent = nullptr);
    ~ModbusSharing() override;  // stops the server and its thread

    // What the acquisition feeds (thread-safe).
    PanelSnapshot& Snapshot() { return snapshot_; }
    void Start();

  signals:
    void listening(const QString& addresses);
    void listenFailed(const QString& message);

  private:
    PanelSnapshot snapshot_;
    QThread thread_;
    ModbusTcpServer* server_;
};

}  // namespace lumacor::sharing
