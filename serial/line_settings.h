#pragma once

#include <QSerialPort>
#include <QString>
#include <array>

namespace lumacor {

// The line settings the windows choose from by baud index (0..3).
inline constexpr std::array<const char*, 4> LineSettingsTable = {
    "1200,m,8,1",
    "2400,m,8,1",
    "4800,m,8,1",
    "9600,m,8,1",
};

QString LineSettingsText(int baudIndex);

struct LineSettings {
    qint32 baudRate = 1200;
    QSerialPort::Parity parity = QSerialPort::MarkParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;

    bool operator==(const LineSettings&) const = default;
};

// Parses "baud,parity,data,stop" with parity one of n, e, o, m, s (either case), data bits
// 5..8 and stop bits 1, 1.5 or 2. Throws SerialError for any other text.
LineSettings ParseLineSettings(const QString& text);

}  // namespace lumacor
