#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace lumacor::telnet {

// Telnet (RFC 854) bytes and the options a serial device server negotiates.
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kEcho = 1;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;  // RFC 2217

// What a telnet stream carries besides data.
struct Command {
    enum class Kind { kNegotiation, kSubnegotiation };
    Kind kind = Kind::kNegotiation;
    std::uint8_t verb = 0;  // kWill, kWont, kDo or kDont for a negotiation
    std::uint8_t option = 0;
    std::string payload;  // of a subnegotiation, unescaped
};

// Splits a telnet stream into data and commands. Bytes may come in any pieces; a command
// split across them is completed by the later ones. Other telnet commands (NOP, GA, ...)
// are dropped, and so is a subnegotiation longer than any this program understands, so that
// a server cannot make it store without bound. Standard library only.
//
// A subnegotiation the server never ends cannot hide the rest of the stream: any command
// other than IAC SE inside it (IAC DO, IAC WILL, a new IAC SB ...) drops it and is read as
// the command it is, and past kLongestSubnegotiation bytes it is dropped and what follows
// is data again.
class Decoder {
  public:
    static constexpr std::size_t kLongestPayload = 64;
    static constexpr std::size_t kLongestSubnegotiation = 1024;

    // Appends the data in `bytes` to `data` and hands each command to `onCommand` as it is
    // complete, so that `data` then holds exactly what came before it.
    void Feed(std::span<const std::uint8_t> bytes, std::string& data,
              const std::function<void(const Command&)>& onCommand);

  private:
    enum class State { kData, kIac, kVerb, kSbOption, kSbPayload, kSbIac };

    // A payload byte, or data again once the subnegotiation has run too long.
    void AddPayload(std::uint8_t byte, std::string& data);
    // The byte after an IAC outside a subnegotiation.
    void OnCommandByte(std::uint8_t byte, std::string& data);

    State state_ = State::kData;
    std::uint8_t verb_ = 0;
    Command sub_;
    std::size_t subLength_ = 0;  // payload bytes of the subnegotiation, stored or not
};

}  // namespace lumacor::telnet
