/*
 * Registers a named Qt connection to a SQLite file, with driver options chosen by the access mode,
 * and leaves nothing registered under that name when opening fails.
 */
#include "history/sqlite_connection.h"

#include <QSqlDatabase>

namespace lumacor::history {

namespace {

QString ConnectOptions(SqliteAccess access) {
    const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs);
    switch (access) {
        case SqliteAccess::kReadWrite:
            return busy;
        case SqliteAccess::kReadOnly:
            return QStringLiteral("QSQLITE_OPEN_READONLY;") + busy;
        case SqliteAccess::kReadOnlyUri:
            return QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
    }
    // Reached only by a value outside the enumerators, which is then opened read-write.
    return busy;
}

}  // namespace

bool OpenSqliteConnection(const QString& name, const QString& database, SqliteAccess access,
                          QSqlError* error) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(database);
        db.setConnectOptions(ConnectOptions(access));
        // SQLite reads the header with the first statement, so opening can succeed on a file that
        // is no database.
        if (db.open()) {
            return true;
        }
        // Taken while the handle still exists, as the removal below discards the connection and
        // its error.
        if (error != nullptr) {
            *error = db.lastError();
        }
    }  // no handle may outlive the connection that is removed
    QSqlDatabase::removeDatabase(name);
    return false;
}

}  // namespace lumacor::history
