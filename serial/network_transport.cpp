/*
 * Carries a serial line over one TCP client connection, driven by the socket's notifications and
 * four timers. Bytes from the server pass through TakeIn() into received_, where Read() fetches
 * them; in RFC 2217 mode the session first separates data from protocol and supplies the answers
 * to send back. Output goes straight to the socket once connected_ is set and gathers in
 * waitingOutput_ before that. Failures while the port is open meet in Fail(), which records the
 * fault, closes everything and leaves reopening to the owner.
 */
#include "serial/network_transport.h"

#include <QHash>
#include <algorithm>
#include <utility>

#include "serial/serial_error.h"
#include "serial/transport_factory.h"

namespace lumacor {

namespace {

// The known causes get fixed wording; only kNetwork and kOther pass on the system's own text.
QString SocketReason(SocketFailure failure, const QString& text) {
    switch (failure) {
        case SocketFailure::kRefused:
            return QStringLiteral("连接被拒绝");
        case SocketFailure::kHostNotFound:
            return QStringLiteral("找不到主机");
        case SocketFailure::kTimedOut:
            return QStringLiteral("连接超时");
        case SocketFailure::kRemoteClosed:
            return QStringLiteral("服务器关闭了连接");
        case SocketFailure::kNetwork:
            return QStringLiteral("网络不通（%1）").arg(text);
        case SocketFailure::kOther:
            break;
    }
    return text;
}

// Printable ASCII without the characters of markup, so that what a server sends is shown as
// the text it is, whatever the box makes of tags.
bool Readable(char byte) {
    // Bytes from 0x80 up fail this test whether char is signed (negative, below 0x20) or unsigned
    // (above 0x7F).
    const bool printable = byte >= 0x20 && byte < 0x7F && byte != '<' && byte != '>' && byte != '&';
    return printable || byte == '\r' || byte == '\n' || byte == '\t';
}

// The text at the end of what a server sent, such as ser2net's "Device open failure: ...";
// empty when that end is no text (the unit's replies, noise).
QString TrailingText(const QByteArray& bytes) {
    constexpr qsizetype kLongest = 160;
    qsizetype start = bytes.size();
    // Walks back from the end and stops at the first unreadable byte, so binary data ahead of a
    // closing message is left out.
    while (start > 0 && Readable(bytes[start - 1])) {
        --start;
    }
    const QString text = QString::fromLatin1(bytes.mid(start)).simplified();
    // Words, not a few bytes of a reply that happen to be printable.
    const auto letters =
        std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLetter(); });
    // "AB12 34" is refused for having 7 characters, "12 34 56 78" for having no letters; "Device
    // open failure" passes all three tests.
    if (text.size() < 8 || letters < 3 || !text.contains(u' ')) {
        return {};
    }
    return text.size() <= kLongest ? text : text.left(kLongest) + QStringLiteral("…");
}

}  // namespace

NetworkTransport::NetworkTransport(Mode mode, QObject* parent)
    : PortTransport(parent), mode_(mode) {
    // Precise: a coarse timer may fire 5 % early, cutting a connection short of its 3 s.
    for (QTimer* timer : {&connectTimer_, &confirmTimer_, &purgeTimer_, &settleTimer_}) {
        // Starting a timer that is already running begins its full interval again, which the
        // repeated start() calls below rely on.
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&connectTimer_, &QTimer::timeout, this,
            [this] { Fail(QStringLiteral("%1 秒内没有连上").arg(kConnectTimeoutMs / 1000)); });
    connect(&confirmTimer_, &QTimer::timeout, this, &NetworkTransport::OnConfirmTimeout);
    connect(&purgeTimer_, &QTimer::timeout, this, [this] { session_.EndPurge(); });
    connect(&settleTimer_, &QTimer::timeout, this, [this] { outage_.Pass(); });
}

NetworkTransport::~NetworkTransport() {
    // Cleared first, so that a failure raised while the socket goes down returns early from Fail()
    // and emits nothing.
    open_ = false;
    // The socket's callbacks use this object. socket_ is declared before the timers, session and
    // buffers, so left to itself it would be destroyed after them.
    socket_.reset();
}

void NetworkTransport::MakeSocket() {
    // One socket serves all later openings; Shutdown() aborts it but keeps it.
    if (socket_) {
        return;
    }
    QString why;
    socket_ = MakeNetworkSocket(
        {.connected = [this] { OnConnected(); },
         .readyRead = [this] { OnReadyRead(); },
         .failed = [this](SocketFailure failure,
                          const QString& text) { OnSocketFailed(failure, text); }},
        &why);
    if (!socket_) {
        throw SerialError(
            QStringLiteral("无法打开串口 %1：%2。请重新安装本程序。").arg(device_, why));
    }
}

void NetworkTransport::Open(const QString& device, const LineSettings& settings,
                            qint64 readBufferSize) {
    const std::optional<NetworkAddress> address = ParseNetworkDevice(device);
    if (!address) {
        throw SerialError(
            QStringLiteral("无法打开串口 %1：网络端口应写作 tcp://主机:端口 或 rfc2217://主机:端口")
                .arg(device));
    }
    // Set before MakeSocket(), whose error message names the device.
    device_ = device;
    MakeSocket();
    settings_ = settings;
    readLimit_ = readBufferSize;
    ClearFault();
    received_.clear();
    heard_.clear();
    waitingOutput_.clear();
    purgeOnConnect_ = false;
    checkWanted_.reset();
    checkReport_ = nullptr;
    // Set before connecting starts: Fail() ignores whatever arrives while open_ is false.
    open_ = true;
    connected_ = false;
    socket_->SetReadBufferSize(readBufferSize);
    // Only ever a client: the program opens no listening socket.
    socket_->ConnectToHost(address->host, address->port);
    connectTimer_.start(kConnectTimeoutMs);
}

void NetworkTransport::Close() {
    // With open_ already false, a failure raised by the abort is not taken for a lost line.
    open_ = false;
    Shutdown();
}

void NetworkTransport::Shutdown() {
    connected_ = false;
    connectTimer_.stop();
    confirmTimer_.stop();
    purgeTimer_.stop();
    // A connection that drops before kSettledMs must not end the outage, so its timer is stopped
    // here.
    settleTimer_.stop();
    checkWanted_.reset();
    checkReport_ = nullptr;
    // Unsent output is dropped, so that old frames do not go out on the next connection.
    waitingOutput_.clear();
    received_.clear();
    if (socket_) {
        socket_->Abort();
    }
}

void NetworkTransport::Fail(const QString& reason) {
    if (!open_) {
        return;
    }
    // Both the flag and the last words must be taken before Shutdown(), which clears connected_
    // and aborts the socket.
    const bool wasConnected = connected_;
    const QString words = wasConnected ? LastWords() : QString();
    const QString said =
        words.isEmpty() ? QString() : QStringLiteral("，服务器说：“%1”").arg(words);
    SetFault(wasConnected
                 ? QStringLiteral("串口服务器 %1 连接中断：%2%3").arg(device_, reason, said)
                 : QStringLiteral("无法连接串口服务器 %1：%2").arg(device_, reason));
    open_ = false;
    Shutdown();
    // Reported once an outage: the retries that fail after it, in whatever way, are no news.
    if (outage_.Report()) {
        // Emitted last, when the port is closed and the fault set, so a slot sees the final state.
        emit lost();
    }
}

QString NetworkTransport::LastWords() {
    // What the server sent just before it closed may still wait in the socket.
    const QByteArray rest = socket_->Read(socket_->BytesAvailable());
    if (mode_ == Mode::kRaw) {
        Hear(rest);
    } else {
        QByteArray data;
        QByteArray heard;
        // Only the text heard matters now: the data and the session's answers are discarded
        // because the connection is ending.
        session_.Receive(rest, data, &heard);
        Hear(heard);
    }
    return TrailingText(heard_);
}

void NetworkTransport::Hear(const QByteArray& data) {
    heard_ += data;
    if (heard_.size() > kHeardLimit) {
        heard_.remove(0, heard_.size() - kHeardLimit);
    }
}

void NetworkTransport::OnSocketFailed(SocketFailure failure, const QString& text) {
    Fail(SocketReason(failure, text));
}

void NetworkTransport::OnConnected() {
    connectTimer_.stop();
    connected_ = true;
    settleTimer_.start(kSettledMs);
    if (mode_ == Mode::kRfc2217) {
        // The session's opening, the line settings and any purge go out ahead of the waiting data,
        // so that the data meets a line already set up.
        QByteArray greeting = session_.Start();
        greeting += session_.SetLine(settings_);
        if (purgeOnConnect_) {
            greeting += session_.Purge();
            // The server may first use its time to answer the negotiation, so the purge gets both
            // intervals: 2000 + 1000 = 3000 ms.
            purgeTimer_.start(kConfirmTimeoutMs + kPurgeTimeoutMs);
        }
        Send(greeting);
        confirmTimer_.start(kConfirmTimeoutMs);
    }
    purgeOnConnect_ = false;
    const QByteArray waiting = waitingOutput_;
    waitingOutput_.clear();
    if (!waiting.isEmpty()) {
        Send(mode_ == Mode::kRfc2217 ? session_.Data(waiting) : waiting);
    }
}

// A failed write closes the transport through Fail() instead of returning an error, so a caller
// that goes on must look at open_ afterwards.
void NetworkTransport::Send(const QByteArray& bytes) {
    if (bytes.isEmpty() || !connected_) {
        return;
    }
    if (!socket_->Write(bytes)) {
        Fail(socket_->ErrorString());
    }
}

void NetworkTransport::OnReadyRead() {
    // open_ is tested on each round because sending an answer in TakeIn() can fail and close the
    // port. With a limit of 1024 and 1000 bytes unread, the next read asks for at most 24.
    while (open_ && received_.size() < readLimit_ && socket_->BytesAvailable() > 0) {
        TakeIn(socket_->Read(readLimit_ - received_.size()));
    }
    if (checkWanted_ && session_.LineAnswered()) {
        FinishLineCheck();
    }
    if (open_ && !draining_ && !received_.isEmpty()) {
        emit dataArrived();
    }
}

void NetworkTransport::TakeIn(const QByteArray& bytes) {
    if (mode_ == Mode::kRaw) {
        Hear(bytes);
        received_ += bytes;
        return;
    }
    QByteArray data;
    QByteArray heard;
    const QByteArray answers = session_.Receive(bytes, data, &heard);
    Hear(heard);
    received_ += data;
    Send(answers);
}

void NetworkTransport::TakeInPending() {
    if (!connected_ || !received_.isEmpty()) {
        return;
    }
    // PollInput() may raise readyRead; the flag keeps that from emitting dataArrived(), since the
    // caller is already looking for input.
    draining_ = true;
    socket_->PollInput();
    // Called directly as well, for bytes already in the socket that raise no new readyRead.
    OnReadyRead();
    draining_ = false;
}

qint64 NetworkTransport::Read(char* into, qint64 maximum) {
    // With 5 bytes held and a maximum of 8, this copies and returns 5; with none held it returns
    // 0.
    const qint64 count = qMin(maximum, received_.size());
    std::copy_n(received_.constData(), count, into);
    received_.remove(0, count);
    if (received_.isEmpty() && socket_ && socket_->BytesAvailable() > 0) {
        // Held back in the socket by the input limit: its readyRead has come and gone.
        QMetaObject::invokeMethod(this, &NetworkTransport::OnReadyRead, Qt::QueuedConnection);
    }
    return count;
}

void NetworkTransport::Write(const QByteArray& bytes) {
    if (!connected_) {
        // Kept as plain bytes; OnConnected() passes them through the session when the mode needs
        // it.
        waitingOutput_ += bytes;
        return;
    }
    Send(mode_ == Mode::kRfc2217 ? session_.Data(bytes) : bytes);
    // Send() reports a failure only by closing the port, so this turns it into an exception for
    // the writer.
    if (!open_) {
        throw SerialError(Fault());
    }
}

void NetworkTransport::ApplySettings(const LineSettings& settings) {
    // Stored in either mode; if the connection is not up yet, OnConnected() sends them.
    settings_ = settings;
    if (connected_ && mode_ == Mode::kRfc2217) {
        Send(session_.SetLine(settings));
        confirmTimer_.start(kConfirmTimeoutMs);
    }
}

void NetworkTransport::DiscardRemoteInput() {
    received_.clear();
    if (mode_ != Mode::kRfc2217) {
        return;
    }
    if (!connected_) {
        // The session starts only on connecting, so the request waits and joins the greeting.
        purgeOnConnect_ = true;
        return;
    }
    Send(session_.Purge());
    purgeTimer_.start(kPurgeTimeoutMs);
}

void NetworkTransport::OnConfirmTimeout() {
    // If this send fails, Shutdown() clears checkWanted_ and the check below is skipped.
    Send(session_.GiveUpNegotiation());
    if (checkWanted_) {
        FinishLineCheck();
    }
}

void NetworkTransport::CheckLineSettings(const LineSettings& wanted, WarningSink report) {
    if (mode_ == Mode::kRaw) {
        CheckRawLine(wanted, report);
        return;
    }
    // A new check replaces a pending one. It ends here if the answers are in, otherwise in
    // OnReadyRead() or at the confirm timeout; a lost connection drops it without a report.
    checkWanted_ = wanted;
    checkReport_ = std::move(report);
    if (connected_ && session_.LineAnswered()) {
        FinishLineCheck();
    }
}

void NetworkTransport::FinishLineCheck() {
    // checkWanted_ must hold a value here, which each caller makes sure of, and it is read before
    // the reset below.
    const QStringList missing = session_.Unconfirmed(*checkWanted_);
    const WarningSink report = std::move(checkReport_);
    checkWanted_.reset();
    checkReport_ = nullptr;
    if (missing.isEmpty() || !report) {
        return;
    }
    const QString warning =
        QStringLiteral("串口服务器 %1 没有确认所设的线路参数（%2），与监控单元的通讯可能失败。")
            .arg(device_, missing.join(QStringLiteral("；")));
    // Shown from the event loop, not from inside the socket's notification.
    QMetaObject::invokeMethod(
        this, [report, warning] { report(warning); }, Qt::QueuedConnection);
}

void NetworkTransport::CheckRawLine(const LineSettings& wanted, const WarningSink& report) {
    // The server's configuration holds the line; the first rate asked for stands for it.
    static QHash<QString, qint32> firstRates;
    const auto first = firstRates.constFind(device_);
    if (first == firstRates.constEnd()) {
        firstRates.insert(device_, wanted.baudRate);
        return;
    }
    if (*first != wanted.baudRate) {
        report(QStringLiteral("串口服务器 %1 是原始 TCP 连接，波特率 %2 无法从本程序设置："
                              "线路仍按服务器上的配置工作。要改变波特率，请在服务器上设置，"
                              "或改用 rfc2217://。")
                   .arg(device_)
                   .arg(wanted.baudRate));
    }
}

}  // namespace lumacor
