#pragma once

#include <QByteArray>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "serial/line_settings.h"
#include "serial/telnet_codec.h"

namespace lumacor {

// The client's side of a telnet connection with the COM-PORT-OPTION of RFC 2217: the options
// it negotiates, the line settings and purges it asks for, and what the server confirms.
// No I/O: each call returns the bytes to send, and received bytes go in through Receive().
//
// Until the server has agreed to the option (or refused it), line settings, purges and data
// wait, so that no byte reaches the line at a speed or parity other than the one asked for.
class Rfc2217Session {
  public:
    enum class ComPort { kNegotiating, kAgreed, kRefused };

    // Starts afresh on a new connection: the options asked for.
    QByteArray Start();

    // Takes the bytes the server sent: `data` becomes the data among them (none while a purge
    // is under way); returns the answers to send back, with whatever was waiting for the
    // option. `heard`, when given, becomes all the data among them, what a purge dropped too:
    // a server's own words before it closes come as data, often while a purge waits.
    QByteArray Receive(const QByteArray& bytes, QByteArray& data, QByteArray* heard = nullptr);

    // Bit rate, data bits, parity, stop bits and no flow control, as one block of commands.
    QByteArray SetLine(const LineSettings& settings);
    // Empties the server's buffers in both directions; data received until it confirms is
    // dropped.
    QByteArray Purge();
    // Stops waiting for a purge the server never confirms.
    void EndPurge() { purging_ = false; }
    bool Purging() const { return purging_; }

    // Data to send, escaped.
    QByteArray Data(const QByteArray& bytes);

    // The server never answered the option: data goes as it is, without line settings.
    QByteArray GiveUpNegotiation();

    ComPort State() const { return comPort_; }
    // True once the server has answered the last line settings (bit rate and parity), or has
    // refused the option.
    bool LineAnswered() const;
    // What of `wanted` the server did not confirm, each as a short text; empty when it did.
    QStringList Unconfirmed(const LineSettings& wanted) const;

  private:
    struct Side {
        bool enabled = false;
        bool requested = false;
    };

    // Both return true when the command confirmed the purge under way.
    bool OnCommand(const telnet::Command& command, QByteArray& answer);
    void OnNegotiation(std::uint8_t verb, std::uint8_t option, QByteArray& answer);
    bool OnComPortReply(const std::string& payload);
    QByteArray Ask(std::uint8_t verb, std::uint8_t option);
    QByteArray Send(const QByteArray& bytes, bool command);
    QByteArray Settle(ComPort state);

    telnet::Decoder decoder_;
    std::array<Side, 256> us_{};
    std::array<Side, 256> him_{};
    ComPort comPort_ = ComPort::kNegotiating;
    QByteArray waitingCommands_;  // com-port commands until the option is agreed
    QByteArray waitingData_;      // data until the option is settled
    bool purging_ = false;
    bool lineAsked_ = false;
    std::optional<qint32> confirmedBaud_;
    std::optional<std::uint8_t> confirmedParity_;
};

}  // namespace lumacor
