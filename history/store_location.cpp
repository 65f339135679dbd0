#include "history/store_location.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace lumacor::history {

QString StoreLocation::Display() const {
    if (!IsPostgres()) {
        return QDir::toNativeSeparators(path);
    }
    return QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

QString DefaultStorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/history.sqlite");
}

bool IsDefaultStorePath(const QString& path) {
    return QFileInfo(path).absoluteFilePath() == QFileInfo(DefaultStorePath()).absoluteFilePath();
}

bool IsInDefaultStoreFolder(const QString& path) {
    return QFileInfo(path).absolutePath() == QFileInfo(DefaultStorePath()).absolutePath();
}

namespace {

constexpr char kScheme[] = "postgresql://";

ParsedLocation Refuse(const QString& why) {
    return {std::nullopt, why};
}

// Only the parts a store needs; everything else (passwords, options) has its own safe place.
ParsedLocation ParsePostgres(const QString& text, const QString& localPath) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) {
        return Refuse(QStringLiteral("not a valid postgresql:// address"));
    }
    const QString rest = text.mid(static_cast<qsizetype>(sizeof kScheme) - 1);
    const bool hasPassword =
        rest.contains(QLatin1Char('@')) && rest.section(QLatin1Char('@'), 0, 0).contains(':');
    if (!url.password().isEmpty() || hasPassword) {
        return Refuse(QStringLiteral(
            "a password does not belong in the address; put it in ~/.pgpass, PGPASSFILE or a "
            "service file"));
    }
    if (url.hasQuery() || url.hasFragment()) {
        return Refuse(QStringLiteral(
            "options do not belong in the address; use PGSSLMODE or a service file"));
    }
    StoreLocation location;
    location.kind = StoreLocation::Kind::kPostgres;
    location.user = url.userName();
    location.host = url.host();
    location.port = url.port(5432);
    location.database = url.path().mid(1);
    if (location.user.isEmpty() || location.host.isEmpty() || location.database.isEmpty() ||
        location.database.contains(QLatin1Char('/'))) {
        return Refuse(QStringLiteral("expected postgresql://USER@HOST[:PORT]/DB"));
    }
    location.path = localPath.isEmpty() ? DefaultStorePath() : localPath;
    return {location, {}};
}

}  // namespace

ParsedLocation ParseStoreLocation(const QString& text, const QString& localPath) {
    if (text.startsWith(QLatin1String(kScheme), Qt::CaseInsensitive)) {
        return ParsePostgres(text, localPath);
    }
    if (text.contains(QLatin1String("://"))) {
        return Refuse(QStringLiteral("only files and postgresql:// addresses are understood"));
    }
    StoreLocation location;
    location.path = text.isEmpty() ? DefaultStorePath() : text;
    return {location, {}};
}

}  // namespace lumacor::history
