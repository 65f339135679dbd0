#include "history/postgres_connection.h"

namespace lumacor::history {

QSqlDatabase AddPostgresConnection(const StoreLocation& location, const QString& name) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(location.host);
    db.setPort(location.port);
    db.setUserName(location.user);
    db.setDatabaseName(location.database);
    // PGSSLMODE, when set, wins over libpq's default of prefer; the timeout keeps an
    // unreachable server from holding the writer for long.
    db.setConnectOptions(QStringLiteral("connect_timeout=5"));
    return db;
}

QString PostgresFailure(const StoreLocation& location, const QString& why) {
    return QStringLiteral("中心历史数据库 %1 无法连接：%2").arg(location.Display(), why.trimmed());
}

}  // namespace lumacor::history
