#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QVariant>
#include <atomic>

#include "history/history_recorder.h"

// Small helpers for the history tests: a recorder on a given file, and reading rows back
// through a connection of the test's own.
namespace lumacor::history::test {

inline HistoryOptions FileOptions(const QString& path, int keepDays = 90) {
    HistoryOptions options;
    options.location.path = path;
    options.keepDays = keepDays;
    return options;
}

inline MeasurementRecord Measurement(TimeMs time, std::uint16_t first = 220) {
    MeasurementRecord record;
    record.time = time;
    for (std::size_t i = 0; i < record.registers.size(); ++i) {
        record.registers[i] = static_cast<std::uint16_t>(first + i);
    }
    return record;
}

// A read connection that goes away with the object.
class Peek {
  public:
    explicit Peek(const QString& path) : name_(QStringLiteral("peek-%1").arg(next()++)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        ok_ = db.open();
    }
    ~Peek() {
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    bool Ok() const { return ok_; }
    // The first column of each row of `sql`.
    QVariantList Column(const QString& sql) const {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        QVariantList values;
        if (!query.exec(sql)) {
            qWarning() << sql << query.lastError().text();
            return values;
        }
        while (query.next()) {
            values << query.value(0);
        }
        return values;
    }
    QVariant Value(const QString& sql) const {
        const QVariantList column = Column(sql);
        return column.isEmpty() ? QVariant() : column.front();
    }

  private:
    static std::atomic<int>& next() {
        static std::atomic<int> n{0};
        return n;
    }
    QString name_;
    bool ok_ = false;
};

}  // namespace lumacor::history::test
