/*
 * Turns a settings text into a LineSettings, and a baud index into such a text. The text is split
 * at commas and its four fields are checked in order; the first bad one goes to Reject, which
 * throws with the whole text quoted, so a caller gets either a complete value or a SerialError.
 */
#include "serial/line_settings.h"

#include <QStringList>

#include "serial/serial_error.h"

namespace lumacor {

QString LineSettingsText(int baudIndex) {
    if (baudIndex < 0 || baudIndex >= static_cast<int>(LineSettingsTable.size())) {
        throw SerialError(QStringLiteral("无效的波特率序号：%1").arg(baudIndex));
    }
    return QString::fromLatin1(LineSettingsTable[static_cast<std::size_t>(baudIndex)]);
}

namespace {
[[noreturn]] void Reject(const QString& text) {
    throw SerialError(
        QStringLiteral("无效的串口参数“%1”（应为 波特率,校验,数据位,停止位，例如 9600,m,8,1）")
            .arg(text));
}
}  // namespace

LineSettings ParseLineSettings(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    // The split keeps empty parts: "9600,,8,1" still has four and fails at the parity, while a
    // trailing comma makes five and is refused here.
    if (parts.size() != 4) {
        Reject(text);
    }
    LineSettings settings;
    bool ok = false;
    settings.baudRate = parts[0].trimmed().toInt(&ok);
    // The rate is not compared with LineSettingsTable, so 14400 passes here.
    if (!ok || settings.baudRate <= 0) {
        Reject(text);
    }
    const QString parity = parts[1].trimmed().toLower();
    if (parity == QLatin1String("n")) {
        settings.parity = QSerialPort::NoParity;
    } else if (parity == QLatin1String("e")) {
        settings.parity = QSerialPort::EvenParity;
    } else if (parity == QLatin1String("o")) {
        settings.parity = QSerialPort::OddParity;
    } else if (parity == QLatin1String("m")) {
        settings.parity = QSerialPort::MarkParity;
    } else if (parity == QLatin1String("s")) {
        settings.parity = QSerialPort::SpaceParity;
    } else {
        Reject(text);
    }
    const int dataBits = parts[2].trimmed().toInt(&ok);
    if (!ok || dataBits < 5 || dataBits > 8) {
        Reject(text);
    }
    // The enumerators Data5 to Data8 have the values 5 to 8, so the range check above makes this
    // cast valid.
    settings.dataBits = static_cast<QSerialPort::DataBits>(dataBits);
    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1")) {
        settings.stopBits = QSerialPort::OneStop;
    } else if (stop == QLatin1String("1.5")) {
        settings.stopBits = QSerialPort::OneAndHalfStop;
    } else if (stop == QLatin1String("2")) {
        settings.stopBits = QSerialPort::TwoStop;
    } else {
        Reject(text);
    }
    return settings;
}

}  // namespace lumacor
