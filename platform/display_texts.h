#pragma once

#include <QString>
#include <map>

namespace lumacor::platform {

class TemplateDialog;

// A window's display fields as member texts: handlers set or empty the texts, then push all of
// them to the controls in one step, so nothing is shown half done. Nothing is read back from
// the controls; a text reads back exactly as it was set, CR LF included.
class DisplayTexts {
  public:
    void Set(int id, const QString& text);
    // Empty for an id that was never set.
    QString Text(int id) const;
    bool Contains(int id) const { return texts_.count(id) != 0; }
    // Empties every text (the ids stay, so the next push empties their controls).
    void ClearAll();
    const std::map<int, QString>& All() const { return texts_; }

    // Copies every text to the dialog's control of the same id, skipping controls that show
    // their text already (they are not repainted, and an alarm list keeps its cursor and scroll
    // position). Returns how many controls changed. Ids without a control are skipped.
    int PushTo(const TemplateDialog& dialog) const;

  private:
    std::map<int, QString> texts_;
};

}  // namespace lumacor::platform
