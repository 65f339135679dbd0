#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>

#include "platform/dialog_template.h"

namespace lumacor::platform {

// Windows' MulDiv: a * b / c in 64 bits, rounded half away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);

// The dialog base units of one font, and the conversion of dialog units to pixels with them:
// a horizontal unit is a quarter of the average character width, a vertical unit an eighth of
// the font's height. Layouts given in dialog units therefore grow with the font and the DPI.
class DialogUnits {
  public:
    DialogUnits(int averageCharWidth, int charHeight);

    // Base units of a font: the width of the 52 Latin letters halved and rounded,
    // (w / 26 + 1) / 2, and the font's full height. Every template coordinate is scaled by
    // them, so the windows keep their proportions at any font size or scale.
    static DialogUnits FromFont(const QFont& font);
    // The same from a measured alphabet width and height, for callers that measure elsewhere.
    static DialogUnits FromMetrics(int alphabetWidth, int charHeight);

    int AverageCharWidth() const { return averageCharWidth_; }
    int CharHeight() const { return charHeight_; }

    int X(int dialogUnits) const { return MulDiv(dialogUnits, averageCharWidth_, 4); }
    int Y(int dialogUnits) const { return MulDiv(dialogUnits, charHeight_, 8); }
    QSize Size(int width, int height) const { return {X(width), Y(height)}; }
    // Position and size are converted separately, as the dialog manager converts a control's
    // x, y, cx and cy.
    QRect Rect(int x, int y, int width, int height) const {
        return {X(x), Y(y), X(width), Y(height)};
    }

    bool operator==(const DialogUnits&) const = default;

  private:
    int averageCharWidth_;
    int charHeight_;
};

// The 52 letters whose width gives the average character width.
inline constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Families tried for Chinese text after the face itself, so that the dialog texts show on
// machines without SimSun.
QStringList CjkFallbackFamilies();

// The font of a dialog template: "宋体" is SimSun; "System" is the platform's own UI font; either
// way with the CJK fallbacks, at the given point size.
QFont DialogFont(const QString& face, int points);
QFont DialogFontOf(const DialogTemplate& dialogTemplate);

}  // namespace lumacor::platform
