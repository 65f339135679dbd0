/*
 * Parses the listening endpoint and the client allow list from text, and checks peers against that
 * list. Addresses are reduced to bytes by IpAddress::Parse(), which both parsers and Allows() use,
 * so differently written forms of one address compare equal. The endpoint and list parsers return
 * nothing on bad input and write the reason to `error`, which must point to a string.
 */
#include "sharing/server_options.h"

#include <QStringList>
#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

namespace lumacor::sharing {

namespace {

// Ten zero bytes and two 0xFF bytes; the IPv4 address takes the remaining four.
constexpr std::array<std::uint8_t, 12> kMappedV4Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Whether the first `prefix` bits of `a` and `b` agree.
bool SamePrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                int prefix) {
    // Compares byte by byte, the last one perhaps in part. Prefix 20 compares two full bytes, then
    // 4 bits with mask 0xF0. Prefix 0 compares nothing and so matches.
    for (int bit = 0; bit < prefix; bit += 8) {
        const int bits = std::min(8, prefix - bit);
        const auto mask = static_cast<std::uint8_t>(0xFF00 >> bits);
        const auto at = static_cast<std::size_t>(bit / 8);
        if ((a[at] & mask) != (b[at] & mask)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(const QString& text) {
    // The zone is cut off first, because inet_pton takes bare addresses only.
    const QByteArray literal = text.section(QLatin1Char('%'), 0, 0).trimmed().toLatin1();
    IpAddress address;
    if (inet_pton(AF_INET, literal.constData(), address.bytes.data()) == 1) {
        return address;
    }
    // The text was not IPv4, so it is tried as IPv6, which may fill all 16 bytes.
    address.v6 = true;
    if (inet_pton(AF_INET6, literal.constData(), address.bytes.data()) == 1) {
        return address;
    }
    return std::nullopt;
}

std::optional<ServerEndpoint> ServerEndpoint::Parse(const QString& text, QString* error) {
    QString host;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        // In "[::1]:1502" the bracket closes at index 4, so the host is the 3 characters from
        // index 1 and the port starts at index 6.
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0) {
            *error = QStringLiteral("an IPv6 address goes in brackets: [::1]:1502");
            return std::nullopt;
        }
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
        if (const std::optional<IpAddress> address = IpAddress::Parse(host);
            !address || !address->v6) {
            *error = QStringLiteral("not an IPv6 address: %1").arg(host);
            return std::nullopt;
        }
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        host = text.left(colon);
        port = text.mid(colon + 1);
        // Covers a missing colon (-1), an empty host (0) and an IPv6 address without brackets:
        // "::1:1502" would leave the host "::1".
        if (colon <= 0 || host.contains(QLatin1Char(':'))) {
            *error = QStringLiteral("give HOST:PORT, an IPv6 address in brackets: [::1]:1502");
            return std::nullopt;
        }
    }
    bool ok = false;
    const uint number = port.toUInt(&ok);
    // The range is checked on the wider number, before the cast to 16 bits could turn 65537 into
    // 1.
    if (!ok || number < 1 || number > 65535) {
        *error = QStringLiteral("the port must be a number from 1 to 65535: %1").arg(port);
        return std::nullopt;
    }
    return ServerEndpoint{host, static_cast<quint16>(number)};
}

QString ServerEndpoint::Display() const {
    // Only an IPv6 host contains a colon, and without brackets its end would run into the port.
    const QString shown = host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

// One bad entry refuses the whole list. Empty text is refused too, since it splits into one empty
// entry; the list that allows every client is a default-constructed one.
std::optional<ClientAllowList> ClientAllowList::Parse(const QString& text, QString* error) {
    ClientAllowList list;
    for (const QString& entry : text.split(QLatin1Char(','))) {
        const QString item = entry.trimmed();
        const QString literal = item.section(QLatin1Char('/'), 0, 0);
        const std::optional<IpAddress> address = IpAddress::Parse(literal);
        // A bare address is a subnet of its own full length.
        const int longest = address && address->v6 ? 128 : 32;
        bool ok = true;
        const int prefix = item.contains(QLatin1Char('/'))
                               ? item.section(QLatin1Char('/'), 1).toInt(&ok)
                               : longest;
        if (item.isEmpty() || !address || !ok || prefix < 0 || prefix > longest) {
            *error = QStringLiteral("not an address or ADDR/PREFIX: \"%1\"").arg(item);
            return std::nullopt;
        }
        list.subnets_.push_back({*address, prefix});
    }
    return list;
}

bool ClientAllowList::Allows(const QString& peer) const {
    if (subnets_.empty()) {
        return true;
    }
    std::optional<IpAddress> address = IpAddress::Parse(peer);
    if (!address) {
        return false;
    }
    // A client reaching an IPv6 socket over IPv4 shows as ::ffff:a.b.c.d; the list names it
    // as a.b.c.d.
    if (address->v6 &&
        std::equal(kMappedV4Prefix.begin(), kMappedV4Prefix.end(), address->bytes.begin())) {
        IpAddress v4;
        // Moves the last four bytes to the front, where IpAddress keeps an IPv4 address; v4.v6
        // stays false, so IPv4 entries can match.
        std::copy_n(address->bytes.begin() + kMappedV4Prefix.size(), 4, v4.bytes.begin());
        address = v4;
    }
    return std::any_of(subnets_.begin(), subnets_.end(), [&address](const Subnet& subnet) {
        return subnet.address.v6 == address->v6 &&
               SamePrefix(subnet.address.bytes, address->bytes, subnet.prefix);
    });
}

}  // namespace lumacor::sharing
