#pragma once

#include <QString>
#include <QStringList>

namespace lumacor::platform {

// Qt's own texts (the OK button of a message box, the context menu of an edit box) follow the
// language of the program's own texts, which is Chinese: Qt's zh_CN translation of them.

// Where Qt's translation is looked for, in order: Qt's own translations folder (on Debian it
// comes with qt6-translations-l10n) and a "translations" folder beside the program (where
// windeployqt puts it on Windows).
QStringList QtTranslationFolders();

// Loads qtbase_zh_CN.qm from the first of `folders` that has it and installs it on the running
// application for the rest of its life. Returns the file it loaded; empty when none of the
// folders had it, and Qt's texts then stay in English.
QString InstallQtTranslation(const QStringList& folders = QtTranslationFolders());

}  // namespace lumacor::platform
