#include "platform/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace lumacor::platform {

namespace {
constexpr auto kCatalogue = "qtbase_zh_CN.qm";
}  // namespace

QStringList QtTranslationFolders() {
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
}

QString InstallQtTranslation(const QStringList& folders) {
    for (const QString& folder : folders) {
        const QString file = QDir(folder).filePath(QString::fromLatin1(kCatalogue));
        // Owned by the application, so that it lasts as long as the texts it translates.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(file)) {
            QCoreApplication::installTranslator(translator);
            return file;
        }
        delete translator;
    }
    return QString();
}

}  // namespace lumacor::platform
