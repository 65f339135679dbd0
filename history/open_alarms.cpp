/*
 * Lists the alarm texts still active for one panel, read through a ReadStore that lives only for
 * the call. The panel's key is first turned into its source id, then the active conditions queried
 * with that id are filtered down to raised alarms. An empty list means nothing is recorded yet or
 * no alarm is open, while nullopt means a read failed.
 */
#include "history/open_alarms.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "history/event_query.h"
#include "history/read_store.h"

namespace lumacor::history {

namespace {

// source.id of `source`, if the record has seen that panel.
std::optional<int> SourceId(const QSqlDatabase& db, const SourceKey& source, QString* error,
                            bool* failed) {
    QSqlQuery query(db);
    query.prepare(
        QStringLiteral("SELECT id FROM source WHERE host = ? AND device = ? AND address = ?"));
    query.addBindValue(source.host);
    query.addBindValue(source.device);
    query.addBindValue(static_cast<int>(source.address));
    if (!query.exec()) {
        // A record made before any panel wrote into it has no such table yet.
        if (!db.tables().contains(QStringLiteral("source"))) {
            // Leaves `failed` unset, so the caller answers with an empty list, not an error.
            return std::nullopt;
        }
        *failed = true;
        if (error != nullptr) {
            *error = query.lastError().text();
        }
        return std::nullopt;
    }
    if (!query.next()) {
        return std::nullopt;
    }
    return query.value(0).toInt();
}

}  // namespace

std::optional<QStringList> QueryOpenAlarms(const StoreLocation& location, const SourceKey& source,
                                           QString* error) {
    // ReadStore::Open reports a missing file as an error, so a first start has to be caught before
    // it.
    if (location.kind == StoreLocation::Kind::kSqliteFile && !QFileInfo::exists(location.path)) {
        return QStringList();
    }
    std::optional<ReadStore> store = ReadStore::Open(location, error);
    if (!store) {
        return std::nullopt;
    }
    // SourceId returns nullopt both for an unknown panel and for a failed lookup; only this flag
    // separates them.
    bool failed = false;
    const std::optional<int> id = SourceId(store->Database(), source, error, &failed);
    if (failed) {
        return std::nullopt;
    }
    if (!id) {
        return QStringList();
    }
    const std::optional<ActiveConditions> active =
        QueryActiveConditions(store->Database(), error, id);
    if (!active) {
        return std::nullopt;
    }
    QStringList open;
    for (const ActiveCondition& condition : active->Now()) {
        if (condition.kind == EventKind::kAlarmRaised) {
            open << condition.detail;
        }
    }
    return open;
}

}  // namespace lumacor::history
