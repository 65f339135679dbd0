/*
 * Maps resource numbers to fixed paths in the Qt resource system for pictures and icons, and to
 * entries of one process-wide table for strings.
 */
#include "platform/resource_loading.h"

#include <QFile>
#include <QHash>

namespace lumacor::platform {
namespace {

// Built on first use, so registration works even from a static initialiser elsewhere.
QHash<int, QString>& StringTable() {
    static QHash<int, QString> table;
    return table;
}

}  // namespace

QString PicturePath(int id) {
    return QStringLiteral(":/lumacor/pictures/%1.png").arg(id);
}

QString IconPath(int id, int size) {
    return QStringLiteral(":/lumacor/icons/%1-%2.png").arg(id).arg(size);
}

QPixmap LoadPicture(int id) {
    return QPixmap(PicturePath(id));
}

QIcon LoadIcon(int id) {
    QIcon icon;
    for (const int size : kIconSizes) {
        const QString path = IconPath(id, size);
        if (QFile::exists(path)) {
            icon.addFile(path, QSize(size, size));
        }
    }
    return icon;
}

void RegisterStrings(std::span<const StringEntry> entries) {
    for (const auto& [id, text] : entries) {
        StringTable().insert(id, QString::fromUtf8(text));
    }
}

QString LoadString(int id) {
    // value() gives an empty text for an unknown id without inserting it, as operator[] would.
    return StringTable().value(id);
}

}  // namespace lumacor::platform
