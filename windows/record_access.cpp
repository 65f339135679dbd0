/*
 * Opens the read store on first use and keeps it; a failed open is tried again at the next call.
 */
#include "windows/record_access.h"

namespace lumacor {

std::optional<QSqlDatabase> RecordAccess::Database(QString* error) {
    if (!store_) {
        store_ = history::ReadStore::Open(location_, error);
        if (!store_) {
            return std::nullopt;
        }
    }
    return store_->Database();
}

}  // namespace lumacor
