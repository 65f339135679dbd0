#pragma once

#include <QString>
#include <QStringList>

#include "panel/session_settings.h"
#include "protocol/field_text.h"

namespace lumacor::test {

// "1000:220" per write, in the order written; an emptied field reads "1004:".
inline QStringList Writes(const FieldTexts& texts) {
    QStringList out;
    for (const FieldText& t : texts) {
        out << QString::number(t.controlId) + ':' + QString::fromStdString(t.text);
    }
    return out;
}

// Settings with the panel configuration the decoders depend on; the rest as at start.
inline SessionSettings Settings(int acSupplyMode, int batteryGroupIndex) {
    SessionSettings settings;
    settings.acSupplyMode = static_cast<AcSupplyMode>(acSupplyMode);
    settings.batteryGroupIndex = batteryGroupIndex;
    return settings;
}

}  // namespace lumacor::test
