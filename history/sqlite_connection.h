#pragma once

#include <QSqlError>
#include <QString>

// The one way a SQLite file of the record is opened: the writer's connection, the forwarder's
// and every reader's. Each connection is used only on the thread that opened it.
namespace lumacor::history {

// How long a statement waits for another connection's lock before it fails as busy.
inline constexpr int kSqliteBusyTimeoutMs = 5000;

enum class SqliteAccess {
    kReadWrite,  // the writer, and the forwarder's notes of how far it has sent
    kReadOnly,   // a reader of a file a writer may be using: waits for its locks
    // A reader of a file named by a file: URI (immutable=1): no locks, so it never waits.
    kReadOnlyUri,
};

// Adds the connection `name` on `database` (a path, or a file: URI for kReadOnlyUri) and opens
// it. On failure the connection is removed again and false returned, with the driver's reason
// in `error` when given.
bool OpenSqliteConnection(const QString& name, const QString& database, SqliteAccess access,
                          QSqlError* error = nullptr);

}  // namespace lumacor::history
