/*
 * Keeps one prepared query per SQL text and reuses it while the connection's driver stays the
 * same. Run finishes the previous statement, gets its query from Prepared, binds and executes.
 * Only success sets `last_`, so Last() may be used only after a Run that returned true and before
 * Done().
 */
#include "history/prepared_statements.h"

#include <QSqlDriver>
#include <utility>

namespace lumacor::history {

QSqlQuery* PreparedStatements::Prepared(const QString& sql) {
    const QSqlDatabase db = Db();
    if (!db.isOpen()) {
        Forget();
        return nullptr;
    }
    if (db.driver() != driver_) {
        Forget();
        driver_ = db.driver();
    }
    if (const auto found = statements_.find(sql); found != statements_.end()) {
        return &found->second;
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        return nullptr;
    }
    // Map nodes don't move on insertion, so this pointer holds until Forget clears the map.
    return &statements_.emplace(sql, std::move(query)).first->second;
}

bool PreparedStatements::Run(const QString& sql, const QVariantList& binds) {
    Done();
    QSqlQuery* query = Prepared(sql);
    if (query == nullptr) {
        return false;
    }
    for (qsizetype i = 0; i < binds.size(); ++i) {
        query->bindValue(static_cast<int>(i), binds[i]);
    }
    if (!query->exec()) {
        Forget();
        return false;
    }
    last_ = query;
    return true;
}

void PreparedStatements::Done() {
    if (last_ != nullptr) {
        last_->finish();
        last_ = nullptr;
    }
}

void PreparedStatements::Forget() {
    last_ = nullptr;
    statements_.clear();
    driver_ = nullptr;
}

}  // namespace lumacor::history
