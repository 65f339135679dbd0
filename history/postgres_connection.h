#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

#include "history/store_location.h"

// A QPSQL connection to the central store. No password is ever given here: libpq finds one in
// ~/.pgpass, PGPASSFILE or a service file, and TLS is used when the server offers it unless
// PGSSLMODE or the service says otherwise.
namespace lumacor::history {

// How long one statement of the forwarder may run on the server, and how soon a peer that
// stopped answering is given up: no call on its connection can hold the thread for long.
// Readers have no statement limit (a long export is one statement).
inline constexpr int kStatementTimeoutMs = 10000;
inline constexpr int kConnectTimeoutS = 3;

enum class StatementLimit { kNone, kBounded };

// Adds (does not open) the connection `name` for `location`: the record's schema first (and
// only) on the search path, TCP keep-alive and a user timeout, and with kBounded the
// statement timeout.
QSqlDatabase AddPostgresConnection(const StoreLocation& location, const QString& name,
                                   StatementLimit limit = StatementLimit::kNone);

// `name` as an SQL identifier: in double quotes, inner quotes doubled.
QString QuotedIdentifier(const QString& name);

// The operator's text for a failed connection or statement: what failed, in Chinese, then the
// server's (or libpq's) own words; names the server, never a password (libpq's own messages
// never carry one either). `connecting`: the failure came while opening the connection.
QString PostgresFailure(const StoreLocation& location, const QSqlError& error, bool connecting);

// What failed, in a few Chinese words ("口令认证失败", "权限不足" …), from the error's SQLSTATE
// or, for a connection that never opened (libpq gives no code then), from its words.
QString FailureReason(const QSqlError& error, bool connecting);

// The server's (or libpq's) own words of an error, without the driver's decoration.
QString ServerWords(const QSqlError& error);

// Why libpq ignores the password file it would read (PGPASSFILE or ~/.pgpass), if it does:
// a file others may read or write, or not a plain file. Empty when it is used or absent.
QString IgnoredPassFile();

}  // namespace lumacor::history
