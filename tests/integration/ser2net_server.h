#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

namespace lumacor::test {

// A free TCP port on the loopback interface, found by binding port 0. Nothing listens on it
// afterwards; a server started right after gets it.
inline quint16 FreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0) {
        close(probe);
    }
    return port;
}

// True while something listens on 127.0.0.1:port (read from /proc, so that looking does not
// make a connection the server would serve).
inline bool ListensOnLoopback(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray local =
        QByteArray("0100007F:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A") {  // 0A: LISTEN
            return true;
        }
    }
    return false;
}

// ser2net bridging one serial device to a loopback port, with a configuration of its own in
// a temporary folder (never the system's), in the foreground, stopped with the object.
class Ser2net {
  public:
    enum class Accepter { kRawTcp, kRfc2217 };

    static QString Binary() {
        return QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    }

    // The unit's line: 1200 bit/s, mark parity, 8 data bits, 1 stop bit.
    static constexpr const char* kPanelLine = "1200m81";

    Ser2net(Accepter accepter, const QString& device, const QString& line = kPanelLine)
        : accepter_(accepter), port_(FreeLoopbackPort()) {
        config_ = Configuration(accepter, port_, device, line);
        QFile file(directory_.filePath(QStringLiteral("ser2net.yaml")));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(config_.toUtf8());
        }
    }
    ~Ser2net() { Kill(); }
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // The configuration the README shows (with kPanelLine): the device at `line`, no modem
    // lines, no break; a new client takes over from an old one that has not gone yet.
    static QString Configuration(Accepter accepter, quint16 port, const QString& device,
                                 const QString& line) {
        const QString kind = accepter == Accepter::kRfc2217 ? QStringLiteral("telnet(rfc2217),tcp")
                                                            : QStringLiteral("tcp");
        return QStringLiteral(
                   "connection: &panel\n"
                   "  accepter: %1,127.0.0.1,%2\n"
                   "  connector: serialdev,%3,%4,local,nobreak\n"
                   "  options:\n"
                   "    kickolduser: true\n")
            .arg(kind)
            .arg(port)
            .arg(device, line);
    }

    QString Url() const {
        return QStringLiteral("%1://127.0.0.1:%2")
            .arg(accepter_ == Accepter::kRfc2217 ? QStringLiteral("rfc2217")
                                                 : QStringLiteral("tcp"))
            .arg(port_);
    }

    // Starts it and waits (at most 5 s) until it listens.
    bool Start() {
        Kill();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(Binary(),
                       {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"),
                        directory_.filePath(QStringLiteral("ser2net.yaml")), QStringLiteral("-P"),
                        directory_.filePath(QStringLiteral("ser2net.pid"))});
        if (!process_.waitForStarted(5000)) {
            return false;
        }
        // Waited for with the event loop running, so that the window goes on meanwhile.
        return QTest::qWaitFor(
                   [this] {
                       return ListensOnLoopback(port_) || process_.state() != QProcess::Running;
                   },
                   5000) &&
               process_.state() == QProcess::Running;
    }

    // Ends it at once, as a crash or a pulled plug would.
    void Kill() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    QString Output() { return QString::fromLocal8Bit(process_.readAll()); }

  private:
    Accepter accepter_;
    quint16 port_;
    QTemporaryDir directory_;
    QString config_;
    QProcess process_;
};

}  // namespace lumacor::test

// Skips a test that needs ser2net where it is not installed.
#define REQUIRE_SER2NET()                                                                      \
    do {                                                                                       \
        if (lumacor::test::Ser2net::Binary().isEmpty()) {                                      \
            QSKIP(                                                                             \
                "ser2net is not installed (Debian package ser2net; scripts/install-deps adds " \
                "it)");                                                                        \
        }                                                                                      \
    } while (false)
