#pragma once

#include <QSqlDatabase>
#include <QString>

#include "history/store_location.h"

// A QPSQL connection to the central store. No password is ever given here: libpq finds one in
// ~/.pgpass, PGPASSFILE or a service file, and TLS is used when the server offers it unless
// PGSSLMODE or the service says otherwise.
namespace lumacor::history {

// Adds (does not open) the connection `name` for `location`.
QSqlDatabase AddPostgresConnection(const StoreLocation& location, const QString& name);

// The operator's text for a failed connection: names the server, never a password (libpq's
// own messages never carry one either).
QString PostgresFailure(const StoreLocation& location, const QString& why);

}  // namespace lumacor::history
