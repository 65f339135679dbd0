#include "sharing/modbus_sharing.h"

#include <variant>

#include "modules/module_loading.h"
#include "sharing/modbus_server_module.h"
#include "sharing/register_map.h"

namespace lumacor::sharing {

namespace {

// The module's entry point, or why it could not be had; looked for once.
const std::variant<MakeModbusServerFunction, QString>& ServerModule() {
    static const std::variant<MakeModbusServerFunction, QString> module =
        []() -> std::variant<MakeModbusServerFunction, QString> {
        auto found = modules::ResolveModuleFunction(
            modules::ModuleDirectory(), u"lumacor-modbus-server", kMakeModbusServerSymbol);
        if (const auto* function = std::get_if<modules::ModuleFunction>(&found)) {
            return reinterpret_cast<MakeModbusServerFunction>(*function);
        }
        return std::get<QString>(found);
    }();
    return module;
}

}  // namespace

ModbusSharing::ModbusSharing(ModbusServerOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    thread_.setObjectName(QStringLiteral("modbus-server"));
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
    const auto& module = ServerModule();
    const auto* make = std::get_if<MakeModbusServerFunction>(&module);
    if (make == nullptr) {
        emit listenFailed(QStringLiteral("Modbus TCP 服务无法启动：%1。请重新安装本程序。")
                              .arg(std::get<QString>(module)));
        return;
    }
    // The calls come on the server's thread; the signals reach their receivers queued.
    server_ = (*make)(
        options_, {.answer =
                       [this](std::span<const std::uint8_t> pdu) {
                           return AnswerRequest(pdu, snapshot_.ViewAt());
                       },
                   .listening = [this](const QString& addresses) { emit listening(addresses); },
                   .listenFailed = [this](const QString& message) { emit listenFailed(message); }});
    server_->moveToThread(&thread_);
    // The server, its listeners and its clients go with the thread, on the thread.
    connect(&thread_, &QThread::finished, server_, &QObject::deleteLater);
    thread_.start();
    QMetaObject::invokeMethod(server_, kModbusServerStart, Qt::QueuedConnection);
}

}  // namespace lumacor::sharing
