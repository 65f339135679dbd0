#pragma once

#include <QObject>
#include <QThread>

#include "sharing/panel_snapshot.h"
#include "sharing/server_options.h"

namespace lumacor::sharing {

// The panel shared with the station's SCADA: the snapshot the acquisition feeds, and the
// Modbus TCP server that serves it on a thread of its own. Nothing listens, and the server's
// module (modbus_server_module.h) is not loaded, until Start(); a module that cannot be loaded
// is a listenFailed() that names its file.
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
    const ModbusServerOptions options_;
    PanelSnapshot snapshot_;
    QThread thread_;
    QObject* server_ = nullptr;  // the module's, from Start() on
};

}  // namespace lumacor::sharing
