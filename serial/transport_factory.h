#pragma once

#include <QString>
#include <memory>
#include <optional>

#include "serial/port_transport.h"

namespace lumacor {

// What a device name stands for: tcp://HOST:PORT and rfc2217://HOST:PORT name a serial device
// server, sim:NAME a device inside this process; every other name is a port of this machine.
enum class TransportKind { kLocal, kRawTcp, kRfc2217, kInProcess };

TransportKind TransportKindOf(const QString& device);

struct NetworkAddress {
    QString host;
    quint16 port = 0;
    bool operator==(const NetworkAddress&) const = default;
};

// The server a network device name points at; nothing when the name is no well-formed
// tcp://HOST:PORT or rfc2217://HOST:PORT (an IPv6 host in brackets).
std::optional<NetworkAddress> ParseNetworkDevice(const QString& device);

// A closed transport of the given kind.
std::unique_ptr<PortTransport> MakeTransport(TransportKind kind);

}  // namespace lumacor
