#pragma once

#include <QString>

namespace lumacor {

// The three set-point texts the set-point window starts with. They last for the run and change
// only when that window ends with its exit button.
struct SetpointTexts {
    QString controlBusVoltage = QStringLiteral("230");
    QString equaliseVoltage = QStringLiteral("255");
    QString floatVoltage = QStringLiteral("242");

    bool operator==(const SetpointTexts&) const = default;
};

}  // namespace lumacor
