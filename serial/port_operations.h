#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <span>

#include "serial/cms_comm.h"

namespace lumacor {

// Shown when a port still reads open after it was told to close.
inline constexpr const char* kCannotOpenSerialPort = "cannot open serial port";

using MessageSink = std::function<void(const QString& text)>;

// The port-open sequence every window runs: close if open, choose COM1 and the buffer sizes,
// open, apply `settings`, binary reading with an event per arrival, and discard whatever
// was waiting. A failure of the opening itself is thrown as SerialError; a port that will
// not close gets `showMessage(kCannotOpenSerialPort)` and the sequence goes on with it.
void OpenSerialPort(CMSComm& comm, const QString& settings, const MessageSink& showMessage);

// Writes one frame as a single block and returns once the driver holds it.
void SendFrame(CMSComm& comm, std::span<const std::uint8_t> frame);

}  // namespace lumacor
