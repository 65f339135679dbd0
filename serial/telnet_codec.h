#pragma once

#include <QByteArray>
#include <cstdint>

#include "serial/telnet_decoder.h"

namespace lumacor::telnet {

// Data with every IAC doubled, as it goes on a telnet connection.
QByteArray Escape(const QByteArray& data);

// IAC SB option payload IAC SE, the payload escaped.
QByteArray Subnegotiation(std::uint8_t option, const QByteArray& payload);

// IAC verb option.
QByteArray Negotiation(std::uint8_t verb, std::uint8_t option);

}  // namespace lumacor::telnet
