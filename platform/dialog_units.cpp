/*
 * Measures a font to get the base units for dialog layouts, and builds the fonts those dialogs
 * use. Every conversion to pixels goes through MulDiv, so its rounding decides where controls
 * land.
 */
#include "platform/dialog_units.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <cstdint>

namespace lumacor::platform {

int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1;
    }
    std::int64_t numerator = static_cast<std::int64_t>(a) * b;
    std::int64_t denominator = c;
    if (denominator < 0) {
        // Moving the sign to the numerator leaves one sign to test when rounding. With a = 7, b =
        // 6, c = 4, 42 + 2 over 4 gives 11; with a = -7, -44 over 4 gives -11.
        numerator = -numerator;
        denominator = -denominator;
    }
    // Integer division truncates toward zero, so adding half the divisor away from zero rounds.
    const std::int64_t half = denominator / 2;
    return static_cast<int>((numerator >= 0 ? numerator + half : numerator - half) / denominator);
}

DialogUnits::DialogUnits(int averageCharWidth, int charHeight)
    : averageCharWidth_(averageCharWidth), charHeight_(charHeight) {}

DialogUnits DialogUnits::FromMetrics(int alphabetWidth, int charHeight) {
    // Both divisions truncate: a width of 320 gives 12, then 13 / 2 = 6.
    return DialogUnits((alphabetWidth / 26 + 1) / 2, charHeight);
}

DialogUnits DialogUnits::FromFont(const QFont& font) {
    const QFontMetrics metrics(font);
    return FromMetrics(metrics.horizontalAdvance(QString::fromLatin1(kAlphabet)), metrics.height());
}

QStringList CjkFallbackFamilies() {
    return {QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
            QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Noto Sans SC")};
}

QFont DialogFont(const QString& face, int points) {
    QStringList families = CjkFallbackFamilies();
    // The chosen face must come first, as Qt tries families in order. 宋体 needs no entry, since
    // SimSun already leads the list.
    if (face == QStringLiteral("System")) {
        families.prepend(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    } else if (face != QStringLiteral("宋体") && !families.contains(face)) {
        families.prepend(face);
    }
    QFont font;
    font.setFamilies(families);
    font.setPointSize(points);
    return font;
}

QFont DialogFontOf(const DialogTemplate& dialogTemplate) {
    return DialogFont(QString::fromUtf8(dialogTemplate.fontFace), dialogTemplate.fontPoints);
}

}  // namespace lumacor::platform
