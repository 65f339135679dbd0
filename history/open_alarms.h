#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "history/history_records.h"
#include "history/store_location.h"

// The alarms a panel's record still holds open: raised and never cleared, whatever starts and
// stops came between. Read by the monitor at its start, to take up its record where the last
// run left it.
namespace lumacor::history {

// The texts of `source`'s open alarms in the record at `location`, oldest first; empty when the
// record or the panel is not there yet (a first start). Returns nullopt and sets `error` when
// the record is there but cannot be read.
std::optional<QStringList> QueryOpenAlarms(const StoreLocation& location, const SourceKey& source,
                                           QString* error = nullptr);

}  // namespace lumacor::history
