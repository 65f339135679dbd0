#pragma once

#include <QString>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

// What the Modbus server is told on the command line: where to listen and whom to serve.
namespace lumacor::sharing {

// HOST:PORT: an IPv4 literal, an IPv6 literal in brackets, or a name.
struct ServerEndpoint {
    QString host;
    quint16 port = 0;

    // "127.0.0.1:1502", "[::1]:1502", "scada-gw:502"; nothing (and `error`) for anything else.
    static std::optional<ServerEndpoint> Parse(const QString& text, QString* error);
    // As the operator wrote it, brackets around an IPv6 address.
    QString Display() const;
};

// An IPv4 or IPv6 address as its bytes (an IPv4 address in the first four).
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};

    // A literal address ("10.1.2.3", "fd00::1", a zone "%eth0" ignored); nothing for anything
    // else, a name included.
    static std::optional<IpAddress> Parse(const QString& text);
};

// The clients allowed to connect: ADDR[/PREFIX],... ; empty allows every client.
class ClientAllowList {
  public:
    static std::optional<ClientAllowList> Parse(const QString& text, QString* error);
    // `peer` as the socket gives it; an IPv4 client of an IPv6 socket (::ffff:a.b.c.d) is
    // taken as the IPv4 address it is. A peer that is no address is not allowed.
    bool Allows(const QString& peer) const;
    bool Empty() const { return subnets_.empty(); }

  private:
    struct Subnet {
        IpAddress address;
        int prefix = 0;
    };
    std::vector<Subnet> subnets_;
};

struct ModbusServerOptions {
    ServerEndpoint endpoint;
    ClientAllowList allowed;
    // A client that sends nothing for this long is dropped.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
    // Clients served at once; more are turned away at connecting (at least 16 must fit).
    int maxClients = 32;
    // A failed listen is tried again this often, quietly, until it succeeds.
    std::chrono::milliseconds retryPeriod{std::chrono::seconds(10)};
};

}  // namespace lumacor::sharing
