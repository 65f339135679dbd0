#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "sharing/server_options.h"

// The interface of the Modbus server module (lumacor-modbus-server: modbus_tcp_server.cpp, the
// only code of the sharing that links Qt Network), loaded by ModbusSharing when the server is
// started, so that a run without --modbus-server never loads Qt Network. What crosses between
// the program and the module is declared here and in server_options.h (compiled into both).
namespace lumacor::sharing {

// What the server asks of the program, on the server's thread.
struct ModbusServerCalls {
    // The response PDU to a request PDU, from the panel's snapshot.
    std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t> pdu)> answer;
    // Listening on these addresses ("127.0.0.1:1502").
    std::function<void(const QString& addresses)> listening;
    // Could not listen: the operator's text, the reason included. Once, until it succeeds.
    std::function<void(const QString& message)> listenFailed;
};

// The module's one entry point: a server, not yet listening, that the caller moves to the
// server's thread, starts there by its invokable Start() and deletes there.
using MakeModbusServerFunction = QObject* (*)(const ModbusServerOptions& options,
                                              ModbusServerCalls calls);
inline constexpr char kMakeModbusServerSymbol[] = "lumacor_make_modbus_server";
inline constexpr char kModbusServerStart[] = "Start";

}  // namespace lumacor::sharing
