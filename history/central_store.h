#pragma once

#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

#include "history/store_location.h"

// The central store's own schema and its marker. A monitor writes, prunes and migrates only
// tables it can prove are its own: those in a schema whose marker table holds the record's
// identity and a schema version this program knows. That proof is looked at before anything
// else; a schema holding anything else is left exactly as it is.
namespace lumacor::history {

inline constexpr char kMarkerTable[] = "lumacor_marker";
inline constexpr char kMarkerIdentity[] = "lumacor history record";
// The layout of the server's tables; a store with a lower one is migrated by --history-setup
// (or by a monitor whose role may), one with a higher one is left to newer monitors.
// 2: the marker names the store itself (`store`).
inline constexpr int kCentralVersion = 2;

struct CentralStoreState {
    enum class Kind {
        kReady,     // ours, this version, every table and column there
        kAbsent,    // no schema, or an empty one: to be set up
        kOutdated,  // ours, but an older version or a table or column missing: to be migrated
        kForeign,   // the schema holds a table without our marker: never touched
        kNewer,     // ours, from a newer version of the program: not written
        kFailed,    // the check itself failed (no access to the schema, the connection …)
    };
    Kind kind = Kind::kFailed;
    bool schemaExists = false;
    QString table;    // kForeign: the table that is not ours
    QString missing;  // kOutdated: what the store lacks (Chinese: "表 hour", "版本 1")
    int version = 0;  // the marker's
    // The marker's name for this store, made when it was set up: how far the local file has
    // reached is noted per store, so a new or other store gets everything the file holds.
    QString store;
    QSqlError error;  // kFailed
    // Tables the role may update (aggregates replaced as they change) and delete from (the
    // server's retention). A role with SELECT and INSERT only feeds the store without them.
    QSet<QString> updatable;
    QSet<QString> deletable;
};

// Reads the catalog and the marker only; changes nothing.
CentralStoreState InspectCentralStore(const QSqlDatabase& db, const QString& schema);

struct CentralSetup {
    bool ok = false;
    QStringList done;  // what was created or changed, one line each (English, for the console)
    QSqlError error;   // when not ok: nothing was changed
};

// Creates the schema, the tables and the marker, or brings an older store to this version,
// in one transaction: all of it or nothing. Only for a store found kAbsent or kOutdated.
CentralSetup SetUpCentralStore(const QSqlDatabase& db, const CentralStoreState& state,
                               const QString& schema);

// The operator's text (Chinese) for a store that is not kReady after the check (and, where
// it was tried, the setup): what is wrong, what is done about it, the server's words last.
QString CentralStoreProblem(const StoreLocation& location, const CentralStoreState& state,
                            const QSqlError& setupError = {});

// What `lumacor --history-setup` does: connects as the location's role, checks the store and
// sets it up or migrates it. `lines`: what was done (English), or the problem (Chinese).
struct CentralSetupRun {
    bool ok = false;
    QStringList lines;
};
CentralSetupRun RunCentralSetup(const StoreLocation& location);

// Whether an error means the role lacks a privilege.
bool IsPermissionDenied(const QSqlError& error);

}  // namespace lumacor::history
