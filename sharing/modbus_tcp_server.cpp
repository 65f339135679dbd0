/*
 * Accepts Modbus TCP clients and answers their requests through the calls the server was built
 * with. Start() tries to listen on each address of the endpoint; one failure closes all the
 * listeners and arms the retry timer. Each accepted socket goes to a ModbusConnection, which
 * gathers bytes, cuts them into frames, has each answered and writes the replies in order. A
 * connection ends through Drop(), and its destruction gives its place back to the server's client
 * count. None of this state is locked, so it must be used on the server's thread.
 */
#include "sharing/modbus_tcp_server.h"

#include <QHostInfo>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <span>

#include "sharing/mbap_frame.h"

namespace lumacor::sharing {

namespace {

// Answers a client does not read are not kept for ever: past this much unsent, it is dropped.
constexpr qint64 kMaxUnsentBytes = 64 * 1024;
constexpr quint16 kFirstUnprivilegedPort = 1024;

// The span points into the array and copies nothing, so it holds only until the array is next
// changed.
std::span<const std::uint8_t> Bytes(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()),
            static_cast<std::size_t>(bytes.size())};
}

QString Shown(const QHostAddress& address, quint16 port) {
    return ServerEndpoint{address.toString(), port}.Display();
}

// Why listening failed, in the operator's words.
QString ListenFailure(const ServerEndpoint& endpoint, const QHostAddress& address,
                      const QTcpServer& listener) {
    // The listener must still exist here: its error is read before TryListen() deletes it.
    QString reason;
    switch (listener.serverError()) {
        case QAbstractSocket::SocketAccessError:
            // Refused access on port 502 gives the advice about privileged ports; on port 1502 it
            // gives the system's own error text.
            reason = endpoint.port < kFirstUnprivilegedPort
                         ? QStringLiteral(
                               "端口 %1 小于 1024，在 Linux 上只有管理员（root，或具有 "
                               "CAP_NET_BIND_SERVICE 权限的程序）才能使用。请改用 1024 以上的"
                               "端口（例如 1502），或为程序授予该权限")
                               .arg(endpoint.port)
                         : QStringLiteral("没有权限（%1）").arg(listener.errorString());
            break;
        case QAbstractSocket::AddressInUseError:
            reason = QStringLiteral("端口 %1 已被其他程序占用").arg(endpoint.port);
            break;
        case QAbstractSocket::SocketAddressNotAvailableError:
            reason = QStringLiteral("地址 %1 不属于本机").arg(address.toString());
            break;
        default:
            reason = listener.errorString();
            break;
    }
    return QStringLiteral("Modbus TCP 服务无法在 %1 上监听：%2。").arg(endpoint.Display(), reason);
}

}  // namespace

ModbusConnection::ModbusConnection(QTcpSocket* socket, const ModbusServerCalls& calls,
                                   std::chrono::milliseconds idleTimeout, QObject* parent)
    : QObject(parent), socket_(socket), calls_(calls) {
    // A pending socket starts as the listener's child; from here it is destroyed with this
    // connection instead.
    socket_->setParent(this);
    idle_.setParent(this);
    idle_.setSingleShot(true);
    idle_.setInterval(idleTimeout);
    connect(&idle_, &QTimer::timeout, this, &ModbusConnection::Drop);
    connect(socket_, &QTcpSocket::readyRead, this, &ModbusConnection::OnReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &ModbusConnection::Drop);
    // Started before any data arrives, so a client that connects and sends nothing is dropped too.
    idle_.start();
    // Bytes that came with the connection, before anyone listened for them.
    if (socket_->bytesAvailable() > 0) {
        OnReadyRead();
    }
}

void ModbusConnection::OnReadyRead() {
    if (dropped_) {
        return;
    }
    // Any arriving bytes restart the full idle period, even when they do not complete a frame.
    idle_.start();
    pending_ += socket_->readAll();
    // TCP keeps no message boundaries: a read that brings two and a half requests gets two answers
    // here, and the half stays in pending_ for the next readyRead.
    for (;;) {
        const MbapTake take = TakeMbapRequest(Bytes(pending_));
        // The start of the next frame can no longer be found, so the connection ends; answers
        // still unsent are discarded with it.
        if (take.status == MbapTake::Status::kMalformed) {
            Drop();
            return;
        }
        if (take.status == MbapTake::Status::kIncomplete) {
            break;
        }
        const std::vector<std::uint8_t> answer = calls_.answer(take.request.pdu);
        const std::vector<std::uint8_t> frame = MbapResponse(take.request, answer);
        socket_->write(reinterpret_cast<const char*>(frame.data()),
                       static_cast<qint64>(frame.size()));
        // Bytes() gave a view of pending_, so the buffer is changed only after the request taken
        // from it has been answered.
        pending_.remove(0, static_cast<qsizetype>(take.consumed));
    }
    // Checked after the whole batch, so unsent data can pass the limit for a while inside the
    // loop.
    if (socket_->bytesToWrite() > kMaxUnsentBytes) {
        Drop();
    }
}

void ModbusConnection::Drop() {
    if (dropped_) {
        return;
    }
    // Set before abort(), which can emit disconnected and so enter Drop() again.
    dropped_ = true;
    idle_.stop();
    socket_->abort();
    // Deletion is deferred because Drop() can run inside the constructor or a socket signal; the
    // server still gets to count the connection and connect to its destroyed signal.
    deleteLater();
}

ModbusTcpServer::ModbusTcpServer(ModbusServerOptions options, ModbusServerCalls calls)
    : options_(std::move(options)), calls_(std::move(calls)) {
    retry_.setParent(this);  // moves to the server's thread with it
    retry_.setSingleShot(true);
    retry_.setInterval(options_.retryPeriod);
    connect(&retry_, &QTimer::timeout, this, &ModbusTcpServer::TryListen);
}

void ModbusTcpServer::Start() {
    TryListen();
}

void ModbusTcpServer::TryListen() {
    const ServerEndpoint& endpoint = options_.endpoint;
    QList<QHostAddress> addresses;
    QString failure;
    if (const QHostAddress literal(endpoint.host); !literal.isNull()) {
        addresses << literal;
    } else {
        // Blocks this thread only: a name is looked up once per attempt.
        const QHostInfo info = QHostInfo::fromName(endpoint.host);
        addresses = info.addresses();
        if (addresses.isEmpty()) {
            failure = QStringLiteral("Modbus TCP 服务的地址 %1 无法解析：%2。")
                          .arg(endpoint.Display(), info.errorString());
        }
    }
    QStringList bound;
    for (const QHostAddress& address : addresses) {
        auto* listener = new QTcpServer(this);
        // Stored before listen() is tried, so CloseListeners() also deletes the one that failed.
        listeners_.push_back(listener);
        if (!listener->listen(address, endpoint.port)) {
            failure = ListenFailure(endpoint, address, *listener);
            // It is all or nothing: with two addresses and the second one failing, the first is
            // closed again as well.
            break;
        }
        bound << Shown(address, endpoint.port);
        connect(listener, &QTcpServer::newConnection, this,
                [this, listener] { OnNewConnection(listener); });
    }
    if (failure.isEmpty()) {
        failureReported_.Pass();
        calls_.listening(bound.join(QLatin1String(", ")));
        // The retry timer is single-shot and is not armed here, so attempts end with the first
        // success.
        return;
    }
    CloseListeners();
    if (failureReported_.Report()) {
        calls_.listenFailed(failure);
    }
    // Each failed attempt, reported or not, must arm the timer again; otherwise there would be no
    // further one.
    retry_.start();
}

void ModbusTcpServer::CloseListeners() {
    for (QTcpServer* listener : listeners_) {
        delete listener;
    }
    listeners_.clear();
}

void ModbusTcpServer::OnNewConnection(QTcpServer* listener) {
    // One signal may stand for several waiting connections, so they are taken until none is left.
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        // With maxClients at 32, a 33rd client is closed at once, without a Modbus answer.
        if (!options_.allowed.Allows(socket->peerAddress().toString()) ||
            clients_ >= options_.maxClients) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new ModbusConnection(socket, calls_, options_.idleTimeout, this);
        ++clients_;
        // The place is freed when the object is destroyed, slightly later than Drop(), because of
        // deleteLater().
        connect(connection, &QObject::destroyed, this, [this] { --clients_; });
    }
}

}  // namespace lumacor::sharing

// C linkage keeps the exported name unmangled, so it can be looked up by a plain string. The
// object is returned without a parent, so the caller owns it; options are copied into the server.
extern "C" Q_DECL_EXPORT QObject* lumacor_make_modbus_server(
    const lumacor::sharing::ModbusServerOptions& options,
    lumacor::sharing::ModbusServerCalls calls) {
    return new lumacor::sharing::ModbusTcpServer(options, std::move(calls));
}
