#include "serial/transport_factory.h"

#include "serial/local_transport.h"

namespace lumacor {

TransportKind TransportKindOf(const QString& device) {
    if (device.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)) {
        return TransportKind::kRawTcp;
    }
    if (device.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive)) {
        return TransportKind::kRfc2217;
    }
    return TransportKind::kLocal;
}

std::unique_ptr<PortTransport> MakeTransport(TransportKind kind) {
    switch (kind) {
        case TransportKind::kLocal:
        case TransportKind::kRawTcp:
        case TransportKind::kRfc2217:
            break;
    }
    return std::make_unique<LocalTransport>();
}

}  // namespace lumacor
