#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

// The TCP connection below the network transport, as a plain interface implemented over
// QTcpSocket in the network module (lumacor-network, serial/tcp_network_socket.cpp), which is
// loaded with the first network port: a run on a local port never loads Qt Network and what
// it brings (Kerberos, GSSAPI, libproxy). Everything here is defined in this header alone, and
// nothing has a meta-object, so that the program and the module share it without linking each
// other.
namespace lumacor {

// Why the connection failed or ended.
enum class SocketFailure { kRefused, kHostNotFound, kTimedOut, kRemoteClosed, kNetwork, kOther };

// What the connection tells its owner, on the owner's thread, from inside the socket's own
// notifications: the owner may abort the socket there, never destroy it.
struct NetworkSocketEvents {
    std::function<void()> connected;
    std::function<void()> readyRead;
    // A failure, or the server's closing (kRemoteClosed); `text` is the system's words.
    std::function<void(SocketFailure failure, const QString& text)> failed;
};

// One client connection to a serial device server. Connected, it keeps itself alive: a dead
// peer is found within about 11 s of silence, unacknowledged data within 10 s, and frames (a
// few bytes) go out without delay.
class NetworkSocket {
  public:
    virtual ~NetworkSocket() = default;

    // Starts connecting without waiting; `connected` or `failed` follows.
    virtual void ConnectToHost(const QString& host, quint16 port) = 0;
    // Drops the connection at once, with whatever is unsent or unread.
    virtual void Abort() = 0;
    // What the socket takes in ahead of Read(): past this, the rest waits in the system.
    virtual void SetReadBufferSize(qint64 size) = 0;
    virtual qint64 BytesAvailable() const = 0;
    virtual QByteArray Read(qint64 maximum) = 0;
    // Hands `bytes` to the system without waiting; false, and ErrorString() says why, when it
    // could not take them all.
    virtual bool Write(const QByteArray& bytes) = 0;
    virtual QString ErrorString() const = 0;
    // Takes in what the system holds without waiting; `readyRead` follows when there was any.
    virtual void PollInput() = 0;
};

// The module's one entry point: a new, unconnected socket that tells `events`.
using MakeNetworkSocketFunction = NetworkSocket* (*)(NetworkSocketEvents events);
inline constexpr char kMakeNetworkSocketSymbol[] = "lumacor_make_network_socket";

// A socket from the network module, loaded at the first call and kept; nothing when the module
// cannot be loaded, and `why` says so in the operator's words, naming the file.
std::unique_ptr<NetworkSocket> MakeNetworkSocket(NetworkSocketEvents events, QString* why);

}  // namespace lumacor
