/*
 * Greys a field or restores it by setting a fresh palette each time, so no earlier colours are
 * saved.
 */
#include "platform/stale_look.h"

#include <QPalette>
#include <QWidget>

namespace lumacor::platform {

void SetStaleLook(QWidget* field, bool stale) {
    if (field == nullptr) {
        return;
    }
    QPalette palette;
    if (stale) {
        const QColor grey = palette.color(QPalette::Disabled, QPalette::WindowText);
        // Labels draw with WindowText, edit boxes with Text.
        palette.setColor(QPalette::WindowText, grey);
        palette.setColor(QPalette::Text, grey);
    }
    field->setPalette(palette);
}

}  // namespace lumacor::platform
