#pragma once

#include <QByteArray>
#include <QString>

namespace lumacor {

// The commissioning trace: when switched on, every frame sent and every chunk received is
// written to standard error, one line each, with the milliseconds since the trace began.
// Off by default; then nothing is written.
namespace traffic_trace {

void Enable(bool enabled);
bool Enabled();

void Sent(const QString& device, const QByteArray& bytes);
void Received(const QString& device, const QByteArray& bytes);
// A receive buffer that reached one of its expected lengths: which reply, and its CRC.
void ReplyTested(const char* replyKind, qsizetype length, bool crcGood);

}  // namespace traffic_trace
}  // namespace lumacor
