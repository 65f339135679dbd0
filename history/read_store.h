#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <memory>
#include <optional>

#include "history/store_location.h"

// A store opened for reading only: for the trend and event windows (--view-history), the
// export, and the tests. Each instance has its own connection on the thread that opened it.
class QTemporaryDir;

namespace lumacor::history {

class ReadStore {
  public:
    // Opens the SQLite file read-only (it is never created, moved or changed, and may lie where
    // the reader cannot write) or connects to PostgreSQL. On failure returns nothing and sets
    // `error` (Chinese, names the file or the server, never a password); an empty file or one
    // that is not this program's record is refused in one sentence.
    static std::optional<ReadStore> Open(const StoreLocation& location, QString* error);

    ReadStore(ReadStore&& other) noexcept;
    ReadStore& operator=(ReadStore&& other) noexcept;
    ReadStore(const ReadStore&) = delete;
    ReadStore& operator=(const ReadStore&) = delete;
    ~ReadStore();

    QSqlDatabase Database() const;
    bool IsPostgres() const { return postgres_; }
    const StoreLocation& Location() const { return location_; }

  private:
    ReadStore(StoreLocation location, QString connectionName, bool postgres);
    static std::optional<ReadStore> OpenSqlite(const StoreLocation& location, QString* error);
    static std::optional<QSqlError> OpenFile(const QString& name, const QString& path, int mode);
    static std::shared_ptr<QTemporaryDir> CopyWithLog(const QString& path);
    void Release();

    StoreLocation location_;
    QString connectionName_;
    bool postgres_ = false;
    std::shared_ptr<QTemporaryDir> copy_;  // a private copy read instead of the file, if any
};

}  // namespace lumacor::history
