/*
 * Opens the record on first use and keeps it until Drop; the before-read hook runs on each call,
 * even with the store already open.
 */
#include "records/record_access.h"

namespace lumacor {

const history::ReadStore* RecordAccess::Store(QString* error) {
    if (beforeRead_) {
        beforeRead_();
    }
    if (!store_) {
        store_ = history::ReadStore::Open(location_, error);
    }
    return store_ ? &*store_ : nullptr;
}

std::optional<QSqlDatabase> RecordAccess::Database(QString* error) {
    if (const history::ReadStore* store = Store(error)) {
        return store->Database();
    }
    return std::nullopt;
}

}  // namespace lumacor
