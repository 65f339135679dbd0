/*
 * Speaks the client side of telnet with the COM-PORT-OPTION without touching a socket: methods
 * return the bytes to send, and Receive splits incoming bytes into line data and protocol answers.
 * Start must come first, and its output opens the negotiation. Until the server accepts or refuses
 * the option, commands and data are queued; Settle then releases them. SetLine and Purge put
 * requests on the way, and OnComPortReply records the confirmations that LineAnswered and
 * Unconfirmed read.
 */
#include "serial/rfc2217_session.h"

namespace lumacor {

namespace {

using namespace telnet;

// Commands of the COM-PORT-OPTION from client to server; the server answers each with the
// same code plus 100 and the value now in force.
namespace command {
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerOffset = 100;
}  // namespace command

constexpr std::uint8_t kNoFlowControl = 1;
constexpr std::uint8_t kPurgeBoth = 3;

// The options this side offers and the options it wants the server to use.
bool WantUs(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}
// The COM-PORT-OPTION is missing here because this side is the one that offers it; a server
// offering it itself is answered with a refusal.
bool WantHim(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

// The protocol's codes differ from Qt's enumerator values (EvenParity is 2 in Qt and 3 here), so a
// plain cast would set the wrong parity. Unconfirmed compares the server's answer through the same
// mapping.
std::uint8_t ParityCode(QSerialPort::Parity parity) {
    switch (parity) {
        case QSerialPort::NoParity:
            return 1;
        case QSerialPort::OddParity:
            return 2;
        case QSerialPort::EvenParity:
            return 3;
        case QSerialPort::MarkParity:
            return 4;
        case QSerialPort::SpaceParity:
            return 5;
    }
    return 0;
}

std::uint8_t StopSizeCode(QSerialPort::StopBits stopBits) {
    switch (stopBits) {
        case QSerialPort::OneStop:
            return 1;
        case QSerialPort::TwoStop:
            return 2;
        case QSerialPort::OneAndHalfStop:
            return 3;
    }
    return 0;
}

QByteArray ComPortCommand(std::uint8_t code, const QByteArray& value) {
    // The code byte leads the payload and the value follows, the layout that OnComPortReply takes
    // apart.
    return Subnegotiation(kComPort, QByteArray(1, static_cast<char>(code)) + value);
}

QByteArray OneByte(std::uint8_t value) {
    return QByteArray(1, static_cast<char>(value));
}

QByteArray BigEndian32(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // The highest byte goes first: 9600 is 0x2580 and becomes 00 00 25 80.
        bytes[i] = static_cast<char>((value >> (8 * (3 - i))) & 0xFF);
    }
    return bytes;
}

}  // namespace

// Replacing the whole object drops option states, queues, confirmations and a half-read telnet
// sequence of an earlier connection, so nothing of it leaks into the new one.
QByteArray Rfc2217Session::Start() {
    *this = Rfc2217Session();
    QByteArray out;
    for (const std::uint8_t option : {kComPort, kBinary, kSuppressGoAhead}) {
        out += Ask(kWill, option);
    }
    for (const std::uint8_t option : {kBinary, kSuppressGoAhead}) {
        out += Ask(kDo, option);
    }
    return out;
}

// Marks the option as requested, which lets OnNegotiation recognise the server's agreement as a
// reply and not answer it again. Returns nothing when the option is already on or asked for.
QByteArray Rfc2217Session::Ask(std::uint8_t verb, std::uint8_t option) {
    Side& side = verb == kWill ? us_[option] : him_[option];
    if (side.enabled || side.requested) {
        return {};
    }
    side.requested = true;
    return Negotiation(verb, option);
}

QByteArray Rfc2217Session::Receive(const QByteArray& bytes, QByteArray& data, QByteArray* heard) {
    QByteArray answer;
    std::string received;
    std::size_t keptFrom = 0;  // what came before a purge's confirmation is dropped
    decoder_.Feed(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size())),
                  received, [&](const telnet::Command& command) {
                      if (OnCommand(command, answer)) {
                          // If 10 data bytes precede the confirmation and 4 follow it in one
                          // chunk, this becomes 10 and the caller gets the last 4, while heard
                          // gets all 14.
                          keptFrom = received.size();
                      }
                  });
    // While a purge is unconfirmed, the data of the whole call is withheld, and this goes on over
    // as many calls as the confirmation takes.
    data = purging_ ? QByteArray() : QByteArray::fromStdString(received.substr(keptFrom));
    if (heard) {
        *heard = QByteArray::fromStdString(received);
    }
    return answer;
}

// Returns true only for the confirmation of a pending purge, the point from which received data
// counts again.
bool Rfc2217Session::OnCommand(const telnet::Command& command, QByteArray& answer) {
    if (command.kind == telnet::Command::Kind::kNegotiation) {
        OnNegotiation(command.verb, command.option, answer);
        return false;
    }
    return command.option == kComPort && OnComPortReply(command.payload);
}

void Rfc2217Session::OnNegotiation(std::uint8_t verb, std::uint8_t option, QByteArray& answer) {
    // The simple form of RFC 1143: answer a request only when it changes the state, so that
    // two sides can never keep answering each other.
    const bool ours = verb == kDo || verb == kDont;
    Side& side = ours ? us_[option] : him_[option];
    const bool wanted = ours ? WantUs(option) : WantHim(option);
    const bool enable = verb == kDo || verb == kWill;
    const std::uint8_t yes = ours ? kWill : kDo;
    const std::uint8_t no = ours ? kWont : kDont;
    if (enable && wanted) {
        // With a request outstanding, this message is the answer to it, so only an enabling that
        // the server began gets a reply.
        if (!side.enabled && !side.requested) {
            answer += Negotiation(yes, option);
        }
        side = {true, false};
    } else if (enable) {
        // An unwanted option is refused each time and its state stays off.
        answer += Negotiation(no, option);
    } else {
        // A refusal of something merely requested needs no reply; switching off an option in force
        // does.
        if (side.enabled) {
            answer += Negotiation(no, option);
        }
        side = {};
    }
    // The first DO or DONT for the COM-PORT-OPTION ends the negotiation. Later ones find another
    // state and release nothing.
    if (ours && option == kComPort && comPort_ == ComPort::kNegotiating) {
        answer += Settle(side.enabled ? ComPort::kAgreed : ComPort::kRefused);
    }
}

// Ends the waiting and returns what was queued. Commands precede data so that the line is set
// before the first bytes go out on it; after a refusal the commands are dropped and the data alone
// is sent.
QByteArray Rfc2217Session::Settle(ComPort state) {
    comPort_ = state;
    QByteArray out;
    if (state == ComPort::kAgreed) {
        out += waitingCommands_;
    } else {
        purging_ = false;  // no purge will ever be confirmed
    }
    out += waitingData_;
    waitingCommands_.clear();
    waitingData_.clear();
    return out;
}

// For a server that does not answer the offer: treats it as a refusal so that queued data can
// leave. Once settled, it returns nothing. A late agreement does not bring the commands back; that
// takes a new Start.
QByteArray Rfc2217Session::GiveUpNegotiation() {
    return comPort_ == ComPort::kNegotiating ? Settle(ComPort::kRefused) : QByteArray();
}

bool Rfc2217Session::OnComPortReply(const std::string& payload) {
    if (payload.empty()) {
        return false;
    }
    const auto code = static_cast<std::uint8_t>(payload[0]);
    const std::string value = payload.substr(1);
    // The size is checked with the code, so a reply of the wrong length leaves the earlier
    // confirmation untouched.
    if (code == command::kServerOffset + command::kSetBaudRate && value.size() == 4) {
        quint32 baud = 0;
        for (const char byte : value) {
            // The cast to unsigned keeps a byte such as 0x80 from being sign-extended and
            // overwriting the higher bits.
            baud = (baud << 8) | static_cast<std::uint8_t>(byte);
        }
        confirmedBaud_ = static_cast<qint32>(baud);
    } else if (code == command::kServerOffset + command::kSetParity && value.size() == 1) {
        confirmedParity_ = static_cast<std::uint8_t>(value[0]);
    } else if (code == command::kServerOffset + command::kPurgeData && purging_) {
        // Everything the server sent before this was in its buffers or on the way.
        purging_ = false;
        return true;
    }
    return false;
}

// Passes bytes on, queues them or drops them by the state of the option. A caller gets an empty
// result both for queued bytes, which come out later through Settle, and for commands to a server
// that refused.
QByteArray Rfc2217Session::Send(const QByteArray& bytes, bool isCommand) {
    switch (comPort_) {
        case ComPort::kAgreed:
            return bytes;
        case ComPort::kRefused:
            return isCommand ? QByteArray() : bytes;
        case ComPort::kNegotiating:
            (isCommand ? waitingCommands_ : waitingData_) += bytes;
            return {};
    }
    return {};
}

QByteArray Rfc2217Session::SetLine(const LineSettings& settings) {
    lineAsked_ = true;
    // Confirmations of earlier settings are forgotten, or LineAnswered would be true before the
    // server has replied to these.
    confirmedBaud_.reset();
    confirmedParity_.reset();
    QByteArray commands;
    commands +=
        ComPortCommand(command::kSetBaudRate, BigEndian32(static_cast<quint32>(settings.baudRate)));
    commands += ComPortCommand(command::kSetDataSize, OneByte(settings.dataBits));
    commands += ComPortCommand(command::kSetParity, OneByte(ParityCode(settings.parity)));
    commands += ComPortCommand(command::kSetStopSize, OneByte(StopSizeCode(settings.stopBits)));
    commands += ComPortCommand(command::kSetControl, OneByte(kNoFlowControl));
    return Send(commands, true);
}

QByteArray Rfc2217Session::Purge() {
    // Leaving before purging_ is set matters: a server without the option never confirms, and
    // Receive would withhold all data.
    if (comPort_ == ComPort::kRefused) {
        return {};
    }
    purging_ = true;
    return Send(ComPortCommand(command::kPurgeData, OneByte(kPurgeBoth)), true);
}

QByteArray Rfc2217Session::Data(const QByteArray& bytes) {
    // Escaping comes before queueing, so Settle can join data and finished commands without
    // looking at either.
    return Send(Escape(bytes), false);
}

// A refusal counts as an answer, since no confirmation will follow it. True means only that a
// verdict can be read from Unconfirmed, not that the values match.
bool Rfc2217Session::LineAnswered() const {
    return comPort_ == ComPort::kRefused ||
           (lineAsked_ && confirmedBaud_.has_value() && confirmedParity_.has_value());
}

QStringList Rfc2217Session::Unconfirmed(const LineSettings& wanted) const {
    QStringList missing;
    if (comPort_ != ComPort::kAgreed) {
        missing << QStringLiteral("服务器不接受 RFC 2217 线路设置");
        return missing;
    }
    // An absent confirmation compares unequal to any value, so silence is reported like a
    // different setting. Only parity and bit rate are compared; the replies on data size, stop
    // size and control are not recorded.
    if (confirmedParity_ != ParityCode(wanted.parity)) {
        missing << QStringLiteral("校验方式未被确认");
    }
    if (confirmedBaud_ != wanted.baudRate) {
        missing << QStringLiteral("波特率 %1 未被确认").arg(wanted.baudRate);
    }
    return missing;
}

}  // namespace lumacor
