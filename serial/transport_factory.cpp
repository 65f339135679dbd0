/*
 * Chooses a transport by the form of a device name. TransportKindOf() looks at the name alone,
 * ParseNetworkDevice() builds on it to get host and port, and MakeTransport() creates the object
 * for a kind without seeing the name.
 */
#include "serial/transport_factory.h"

#include <QUrl>

#include "serial/in_process_transport.h"
#include "serial/local_transport.h"
#include "serial/network_transport.h"

namespace lumacor {

TransportKind TransportKindOf(const QString& device) {
    if (device.startsWith(QLatin1String("tcp://"), Qt::CaseInsensitive)) {
        return TransportKind::kRawTcp;
    }
    if (device.startsWith(QLatin1String("rfc2217://"), Qt::CaseInsensitive)) {
        return TransportKind::kRfc2217;
    }
    if (IsInProcessDeviceName(device)) {
        return TransportKind::kInProcess;
    }
    return TransportKind::kLocal;
}

std::optional<NetworkAddress> ParseNetworkDevice(const QString& device) {
    const TransportKind kind = TransportKindOf(device);
    if (kind == TransportKind::kLocal || kind == TransportKind::kInProcess) {
        return std::nullopt;
    }
    const QUrl url(device, QUrl::StrictMode);
    const bool onlyHostAndPort = url.isValid() && url.userInfo().isEmpty() &&
                                 (url.path().isEmpty() || url.path() == QLatin1String("/")) &&
                                 !url.hasQuery() && !url.hasFragment();
    if (!onlyHostAndPort || url.host().isEmpty() || url.port() <= 0) {
        return std::nullopt;
    }
    return NetworkAddress{url.host(), static_cast<quint16>(url.port())};
}

std::unique_ptr<PortTransport> MakeTransport(TransportKind kind) {
    switch (kind) {
        case TransportKind::kRawTcp:
            return std::make_unique<NetworkTransport>(NetworkTransport::Mode::kRaw);
        case TransportKind::kRfc2217:
            return std::make_unique<NetworkTransport>(NetworkTransport::Mode::kRfc2217);
        case TransportKind::kInProcess:
            return std::make_unique<InProcessTransport>();
        // Leaves the switch for the return at the end.
        case TransportKind::kLocal:
            break;
    }
    return std::make_unique<LocalTransport>();
}

}  // namespace lumacor
