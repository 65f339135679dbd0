#pragma once

#include <QSqlDatabase>
#include <QString>
#include <optional>

#include "history/store_location.h"

// A store opened for reading only: for the trend and event windows (--view-history), the
// export, and the tests. Each instance has its own connection on the thread that opened it.
namespace lumacor::history {

class ReadStore {
  public:
    // Opens the SQLite file read-only (it is never created, moved or changed) or connects to
    // PostgreSQL. On failure returns nothing and sets `error` (Chinese, names the file or the
    // server, never a password).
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
    void Release();

    StoreLocation location_;
    QString connectionName_;
    bool postgres_ = false;
};

}  // namespace lumacor::history
