#include "history/store_location.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace lumacor::history {

QString StoreLocation::Display() const {
    if (!IsPostgres()) {
        return QDir::toNativeSeparators(path);
    }
    QString url =
        QStringLiteral("postgresql://%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
    if (schema != QLatin1String(kDefaultSchema)) {
        url += QStringLiteral("?schema=") + schema;
    }
    return url;
}

bool IsSchemaName(const QString& name) {
    // One leading character plus up to 62 more gives the 63-character limit; an empty name fails
    // on the leading one.
    static const QRegularExpression identifier(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    return identifier.match(name).hasMatch() && !name.startsWith(QLatin1String("pg_"));
}

QString DefaultStorePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/history.sqlite");
}

bool IsDefaultStorePath(const QString& path) {
    // Relative paths are resolved against the working directory before comparing; symbolic links
    // are not followed.
    return QFileInfo(path).absoluteFilePath() == QFileInfo(DefaultStorePath()).absoluteFilePath();
}

bool IsInDefaultStoreFolder(const QString& path) {
    // Compares the containing folders only, so a file in a subfolder of the data folder does not
    // count.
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
    // sizeof counts the terminating NUL, hence the less 1: 14 - 1 skips the 13 characters of the
    // scheme.
    const QString rest = text.mid(static_cast<qsizetype>(sizeof kScheme) - 1);
    // The raw text is searched too because "me:@host/db" has an empty password, which
    // url.password() cannot tell from none.
    const bool hasPassword =
        rest.contains(QLatin1Char('@')) && rest.section(QLatin1Char('@'), 0, 0).contains(':');
    if (!url.password().isEmpty() || hasPassword) {
        return Refuse(QStringLiteral(
            "a password does not belong in the address; put it in ~/.pgpass, PGPASSFILE or a "
            "service file"));
    }
    StoreLocation location;
    const QUrlQuery query(url);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // A repeated schema= gives two items and is refused, so no choice between them arises.
    const bool onlySchema =
        items.isEmpty() || (items.size() == 1 && items.front().first == QLatin1String("schema"));
    if (!onlySchema || url.hasFragment()) {
        return Refuse(QStringLiteral(
            "the only option the address takes is schema=NAME; use PGSSLMODE or a service file "
            "for the others"));
    }
    if (!items.isEmpty()) {
        if (!IsSchemaName(items.front().second)) {
            return Refuse(QStringLiteral(
                "schema= takes a lower-case name of letters, digits and _ (at most 63, not "
                "starting with a digit or pg_)"));
        }
        location.schema = items.front().second;
    }
    location.kind = StoreLocation::Kind::kPostgres;
    location.user = url.userName();
    location.host = url.host();
    location.port = url.port(5432);
    // The path is "/DB"; a further slash, as in "/a/b", is left in the name and refused below.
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
    // Must follow the PostgreSQL test, whose addresses contain "://" as well. A path such as
    // C:/data/x.sqlite passes.
    if (text.contains(QLatin1String("://"))) {
        return Refuse(QStringLiteral("only files and postgresql:// addresses are understood"));
    }
    StoreLocation location;
    location.path = text.isEmpty() ? DefaultStorePath() : text;
    return {location, {}};
}

}  // namespace lumacor::history
