#include "sharing/modbus_sharing.h"

#include "sharing/modbus_tcp_server.h"

namespace lumacor::sharing {

ModbusSharing::ModbusSharing(ModbusServerOptions options, QObject* parent)
    : QObject(parent), server_(new ModbusTcpServer(snapshot_, std::move(options))) {
    thread_.setObjectName(QStringLiteral("modbus-server"));
    server_->moveToThread(&thread_);
    // The server, its listeners and its clients go with the thread, on the thread.
    connect(&thread_, &QThread::finished, server_, &QObject::deleteLater);
    connect(server_, &ModbusTcpServer::listening, this, &ModbusSharing::listening);
    connect(server_, &ModbusTcpServer::listenFailed, this, &ModbusSharing::listenFailed);
}

ModbusSharing::~ModbusSharing() {
    if (!thread_.isRunning()) {
        delete server_;
        return;
    }
    thread_.quit();
    thread_.wait();
}

void ModbusSharing::Start() {
    thread_.start();
    QMetaObject::invokeMethod(server_, &ModbusTcpServer::Start, Qt::QueuedConnection);
}

}  // namespace lumacor::sharing
