#pragma once

#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <optional>

#include "history/read_store.h"
#include "history/store_location.h"

namespace lumacor {

// The record as the trend, cell and event windows read it: one read-only connection on the
// window thread, shared by the windows, opened when first needed and again after a failure.
class RecordAccess {
  public:
    explicit RecordAccess(history::StoreLocation location) : location_(std::move(location)) {}

    // The open store, or nullopt/nullptr with `error` set (Chinese, names the file or the
    // server).
    std::optional<QSqlDatabase> Database(QString* error);
    const history::ReadStore* Store(QString* error);
    // After a failed query: the next Database() opens afresh.
    void Drop() { store_.reset(); }
    // Called before every read: the monitor's own writer commits what it holds back in its
    // journal, so that its windows never read the file behind what it recorded.
    void SetBeforeRead(std::function<void()> beforeRead) { beforeRead_ = std::move(beforeRead); }
    const history::StoreLocation& Location() const { return location_; }

  private:
    history::StoreLocation location_;
    std::optional<history::ReadStore> store_;
    std::function<void()> beforeRead_;
};

}  // namespace lumacor
