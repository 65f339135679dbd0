// The network module: the connection below the network transport over QTcpSocket, the only
// code of the serial facility that links Qt Network.
#include <QTcpSocket>

#include "serial/network_socket.h"

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace lumacor {

namespace {

// On an idle connection the first probe goes out after 5 seconds and the others 2 seconds apart,
// so a peer that vanished is noticed after about 5 + 3 * 2 = 11 seconds.
constexpr int kKeepAliveIdleSeconds = 5;
constexpr int kKeepAliveIntervalSeconds = 2;
constexpr int kKeepAliveProbes = 3;
// In milliseconds, unlike the three above: how long sent bytes may stay unacknowledged. Keep-alive
// covers only a quiet connection, this one a connection with data on its way.
constexpr unsigned kUserTimeoutMs = 10000;

SocketFailure FailureOf(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return SocketFailure::kRefused;
        case QAbstractSocket::HostNotFoundError:
            return SocketFailure::kHostNotFound;
        case QAbstractSocket::SocketTimeoutError:
            return SocketFailure::kTimedOut;
        case QAbstractSocket::RemoteHostClosedError:
            return SocketFailure::kRemoteClosed;
        case QAbstractSocket::NetworkError:
            return SocketFailure::kNetwork;
        default:
            return SocketFailure::kOther;
    }
}

class TcpNetworkSocket final : public NetworkSocket {
  public:
    explicit TcpNetworkSocket(NetworkSocketEvents events) : events_(std::move(events)) {
        QObject::connect(&socket_, &QTcpSocket::connected, [this] {
            // Set here because the socket has no descriptor before it is connected, and ahead of
            // the callback so that the owner's first write already goes out under these options.
            EnableKeepAlive();
            events_.connected();
        });
        QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { events_.readyRead(); });
        QObject::connect(&socket_, &QTcpSocket::errorOccurred,
                         [this](QAbstractSocket::SocketError error) {
                             // Only a wait of the socket's own times out, and a look for input
                             // that finds none is no fault of the line.
                             if (error != QAbstractSocket::SocketTimeoutError) {
                                 events_.failed(FailureOf(error), socket_.errorString());
                             }
                         });
        // Qt reports a close by the peer through errorOccurred and then through disconnected, so
        // the owner can hear failed twice for one close, the second time with an empty text.
        // Aborting a connected socket emits disconnected as well.
        QObject::connect(&socket_, &QTcpSocket::disconnected,
                         [this] { events_.failed(SocketFailure::kRemoteClosed, {}); });
    }
    ~TcpNetworkSocket() override {
        // No notification reaches an owner that is going.
        QObject::disconnect(&socket_, nullptr, nullptr, nullptr);
        // Comes after the disconnect above, since abort() itself emits signals. Bytes still unsent
        // are dropped, not waited for.
        socket_.abort();
    }

    void ConnectToHost(const QString& host, quint16 port) override {
        // Returns at once; the outcome arrives later through events_.
        socket_.connectToHost(host, port);
    }
    void Abort() override { socket_.abort(); }
    void SetReadBufferSize(qint64 size) override { socket_.setReadBufferSize(size); }
    qint64 BytesAvailable() const override { return socket_.bytesAvailable(); }
    QByteArray Read(qint64 maximum) override { return socket_.read(maximum); }
    bool Write(const QByteArray& bytes) override {
        // True means that Qt has taken all the bytes, not that the peer has them. On a socket that
        // is not open write() gives -1, which matches no size.
        if (socket_.write(bytes) != bytes.size()) {
            return false;
        }
        // Handed to the system now: a pause of this thread must not hold it back.
        socket_.flush();
        return true;
    }
    QString ErrorString() const override { return socket_.errorString(); }
    // A zero timeout looks without blocking. When bytes are there, readyRead is emitted inside
    // this call, so the owner's callback runs before PollInput() returns.
    void PollInput() override { socket_.waitForReadyRead(0); }

  private:
    void EnableKeepAlive() {
        socket_.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
#ifdef Q_OS_LINUX
        const int fd = static_cast<int>(socket_.socketDescriptor());
        // `value` keeps the type of each constant, so sizeof gives the kernel the size of an int
        // for the keep-alive options and of an unsigned for the timeout.
        const auto set = [fd](int level, int name, auto value) {
            setsockopt(fd, level, name, &value, sizeof value);
        };
        set(IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleSeconds);
        set(IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalSeconds);
        set(IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes);
        set(IPPROTO_TCP, TCP_USER_TIMEOUT, kUserTimeoutMs);
#endif
    }

    // Declared before socket_ and so destroyed after it: the connected lambdas use it.
    NetworkSocketEvents events_;
    QTcpSocket socket_;
};

}  // namespace

}  // namespace lumacor

// C linkage keeps the exported name unmangled, so it can be looked up by that name. The caller
// owns the returned object.
extern "C" Q_DECL_EXPORT lumacor::NetworkSocket* lumacor_make_network_socket(
    lumacor::NetworkSocketEvents events) {
    return new lumacor::TcpNetworkSocket(std::move(events));
}
