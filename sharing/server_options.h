#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <chrono>
#include <optional>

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

// The clients allowed to connect: ADDR[/PREFIX],... ; empty allows every client.
class ClientAllowList {
  public:
    static std::optional<ClientAllowList> Parse(const QString& text, QString* error);
    bool Allows(const QHostAddress& peer) const;
    bool Empty() const { return subnets_.isEmpty(); }

  private:
    QList<QPair<QHostAddress, int>> subnets_;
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
