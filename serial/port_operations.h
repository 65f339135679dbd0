#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <span>

#include "serial/cms_comm.h"

namespace lumacor {

using MessageSink = std::function<void(const QString& text)>;

// The port-open sequence every window runs: close if open, choose COM1 and the buffer sizes,
// open, apply `settings`, binary reading with an event per arrival, and discard whatever
// was waiting. A failure of the opening itself is thrown as SerialError (closing cannot fail:
// a port told to close is closed); `showMessage` gets the line-setting warnings, once a device
// for the run (ComPorts::FirstWarningFor).
void OpenSerialPort(CMSComm& comm, const QString& settings, const MessageSink& showMessage);

// Writes one frame as a single block and returns once the driver holds it.
void SendFrame(CMSComm& comm, std::span<const std::uint8_t> frame);

}  // namespace lumacor
