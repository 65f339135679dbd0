#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>
#include <map>

namespace lumacor::history {

// The statements one piece of work runs again and again on one connection, each prepared the
// first time it is run and kept: preparing a statement from its text costs far more than
// running it once more with new values. Values are bound only, by position.
//
// The statements belong to the connection the owner names. A statement that fails is forgotten
// with all the others, so that the next run prepares afresh: a fault of the file leaves nothing
// half-run behind, and statements the connection dropped (it was closed and opened again under
// the owner) fail once, not for good. A connection closed, or removed and made again, is seen at
// the next run. (Retrying a failed statement at once would double the wait of one that found
// the file locked by another writer.)
class PreparedStatements {
  public:
    explicit PreparedStatements(const QSqlDatabase& db) : connection_(db.connectionName()) {}
    PreparedStatements(const PreparedStatements&) = delete;
    PreparedStatements& operator=(const PreparedStatements&) = delete;

    // Runs `sql` with `binds`; false when it could not be prepared or run. A query's rows
    // are read from the statement Run returns through Last() before the next Run; Done()
    // lets go of them (a statement left on its rows keeps the file's snapshot open).
    bool Run(const QString& sql, const QVariantList& binds = {});
    QSqlQuery& Last() { return *last_; }
    void Done();
    // The connection the statements belong to, as looked up now.
    QSqlDatabase Db() const { return QSqlDatabase::database(connection_, false); }

  private:
    QSqlQuery* Prepared(const QString& sql);
    void Forget();

    QString connection_;
    const QSqlDriver* driver_ = nullptr;  // of the connection the statements were made on
    std::map<QString, QSqlQuery> statements_;
    QSqlQuery* last_ = nullptr;
};

}  // namespace lumacor::history
