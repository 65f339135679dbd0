#include "modules/module_loading.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace lumacor::modules {

QString ModuleDirectory() {
    // LUMACOR_MODULE_DIR: the module folder relative to the executable's, set by the build.
    return QDir::cleanPath(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(LUMACOR_MODULE_DIR)));
}

std::variant<ModuleFunction, QString> ResolveModuleFunction(const QString& directory,
                                                            QStringView name, const char* symbol) {
    const QString path = QDir(directory).filePath(name.toString());
    // Never unloaded: what it made lives as long as the program.
    QLibrary library(path);
    if (!library.load()) {
        return QStringLiteral("无法载入程序模块 %1：%2")
            .arg(QDir::toNativeSeparators(path), library.errorString());
    }
    if (const QFunctionPointer function = library.resolve(symbol)) {
        return function;
    }
    return QStringLiteral("程序模块 %1 不是本程序这一版的模块（缺少 %2）")
        .arg(QDir::toNativeSeparators(library.fileName()), QString::fromLatin1(symbol));
}

}  // namespace lumacor::modules
