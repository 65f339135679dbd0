#pragma once

#include <QString>
#include <memory>

#include "serial/port_transport.h"

namespace lumacor {

// What a device name stands for: tcp://HOST:PORT and rfc2217://HOST:PORT name a serial device
// server; every other name is a port of this machine.
enum class TransportKind { kLocal, kRawTcp, kRfc2217 };

TransportKind TransportKindOf(const QString& device);

// A closed transport of the kind `device` names.
std::unique_ptr<PortTransport> MakeTransport(TransportKind kind);

}  // namespace lumacor
