/*
 * Writes the trace lines to standard error, stamped from one shared clock. Each reporting function
 * tests `enabled` itself, so it may be called with the trace off; Enabled() lets a caller skip
 * work needed only for the trace.
 */
#include "serial/traffic_trace.h"

#include <QElapsedTimer>
#include <cstdio>

namespace lumacor::traffic_trace {

namespace {

bool enabled = false;

QElapsedTimer& Clock() {
    static QElapsedTimer clock;
    return clock;
}

void WriteLine(const QString& line) {
    const QByteArray text = line.toUtf8();
    std::fprintf(stderr, "%8lld ms %s\n", static_cast<long long>(Clock().elapsed()),
                 text.constData());
    std::fflush(stderr);
}

void Frame(const char* direction, const QString& device, const QByteArray& bytes) {
    // The bytes appear as spaced upper-case hex: 0x01 and 0xaf give 01 AF.
    WriteLine(QStringLiteral("%1 %2 %3 bytes: %4")
                  .arg(QLatin1String(direction), device)
                  .arg(bytes.size())
                  .arg(QString::fromLatin1(bytes.toHex(' ').toUpper())));
}

}  // namespace

void Enable(bool on) {
    enabled = on;
    // The clock is started once, so switching the trace off and on again continues the same time
    // scale.
    if (on && !Clock().isValid()) {
        Clock().start();
    }
}

bool Enabled() {
    return enabled;
}

void Sent(const QString& device, const QByteArray& bytes) {
    if (enabled) {
        Frame("TX", device, bytes);
    }
}

void Received(const QString& device, const QByteArray& bytes) {
    if (enabled && !bytes.isEmpty()) {
        Frame("RX", device, bytes);
    }
}

void ReplyTested(const char* replyKind, qsizetype length, bool crcGood) {
    if (enabled) {
        WriteLine(QStringLiteral("-- %1 bytes: %2, %3")
                      .arg(length)
                      .arg(QLatin1String(replyKind),
                           crcGood ? QStringLiteral("CRC ok") : QStringLiteral("CRC bad")));
    }
}

}  // namespace lumacor::traffic_trace
