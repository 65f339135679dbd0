/*
 * Keeps texts by control id and copies them to a dialog on request; setting or clearing a text
 * leaves the controls untouched until the next push.
 */
#include "platform/display_texts.h"

#include "platform/control_text.h"
#include "platform/template_dialog.h"

namespace lumacor::platform {

void DisplayTexts::Set(int id, const QString& text) {
    texts_[id] = text;
}

QString DisplayTexts::Text(int id) const {
    const auto found = texts_.find(id);
    return found == texts_.end() ? QString() : found->second;
}

void DisplayTexts::ClearAll() {
    for (auto& entry : texts_) {
        entry.second.clear();
    }
}

int DisplayTexts::PushTo(const TemplateDialog& dialog) const {
    int changed = 0;
    for (const auto& [id, text] : texts_) {
        // The id stays stored even without a control, so the same texts can serve another dialog.
        if (QWidget* control = dialog.Control(id); control != nullptr) {
            changed += SetControlText(control, text) ? 1 : 0;
        }
    }
    return changed;
}

}  // namespace lumacor::platform
