#pragma once

#include <QString>
#include <chrono>

namespace lumacor {

// The operator's texts of a local port's faults, whichever implementation of the port met them.
namespace port_messages {

QString Missing(const QString& device, const QString& reason);
// `holder` says who holds it where that is known, else the system's reason.
QString Held(const QString& device, const QString& holder);
QString NoPermission(const QString& device, const QString& reason);
QString NotASerialLine(const QString& device, const QString& reason);
QString OpenFailed(const QString& device, const QString& reason);
QString CannotSet(const QString& device, const QString& what, const QString& reason);
QString StalledSend(const QString& device, std::chrono::milliseconds wait);
// The port closed while open: the device went away, or reading or writing it failed.
QString Lost(const QString& device, bool deviceStillThere);
QString LostWhileSending(const QString& device, const QString& reason);

}  // namespace port_messages

}  // namespace lumacor
