#include "sharing/server_options.h"

#include <QStringList>

namespace lumacor::sharing {

std::optional<ServerEndpoint> ServerEndpoint::Parse(const QString& text, QString* error) {
    QString host;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0) {
            *error = QStringLiteral("an IPv6 address goes in brackets: [::1]:1502");
            return std::nullopt;
        }
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
        if (QHostAddress(host).protocol() != QAbstractSocket::IPv6Protocol) {
            *error = QStringLiteral("not an IPv6 address: %1").arg(host);
            return std::nullopt;
        }
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        host = text.left(colon);
        port = text.mid(colon + 1);
        if (colon <= 0 || host.contains(QLatin1Char(':'))) {
            *error = QStringLiteral("give HOST:PORT, an IPv6 address in brackets: [::1]:1502");
            return std::nullopt;
        }
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    if (!ok || number < 1 || number > 65535) {
        *error = QStringLiteral("the port must be a number from 1 to 65535: %1").arg(port);
        return std::nullopt;
    }
    return ServerEndpoint{host, static_cast<quint16>(number)};
}

QString ServerEndpoint::Display() const {
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

std::optional<ClientAllowList> ClientAllowList::Parse(const QString& text, QString* error) {
    ClientAllowList list;
    for (const QString& entry : text.split(QLatin1Char(','))) {
        const QString item = entry.trimmed();
        // A bare address is a subnet of its own full length.
        const QString subnet =
            item.contains(QLatin1Char('/'))
                ? item
                : item + (item.contains(QLatin1Char(':')) ? QLatin1String("/128")
                                                          : QLatin1String("/32"));
        const QPair<QHostAddress, int> parsed = QHostAddress::parseSubnet(subnet);
        if (item.isEmpty() || parsed.first.isNull()) {
            *error = QStringLiteral("not an address or ADDR/PREFIX: \"%1\"").arg(item);
            return std::nullopt;
        }
        list.subnets_ << parsed;
    }
    return list;
}

bool ClientAllowList::Allows(const QHostAddress& peer) const {
    if (subnets_.isEmpty()) {
        return true;
    }
    // A client reaching an IPv6 socket over IPv4 shows as ::ffff:a.b.c.d; the list names it
    // as a.b.c.d.
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    const QHostAddress address = mapped ? QHostAddress(v4) : peer;
    for (const auto& subnet : subnets_) {
        if (address.isInSubnet(subnet)) {
            return true;
        }
    }
    return false;
}

}  // namespace lumacor::sharing
