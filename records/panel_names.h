#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

#include "history/event_query.h"
#include "history/history_records.h"

namespace lumacor {

// What the windows call each panel of a record: its port and the unit's address, with the
// computer in front when the panels were recorded on more than one.
QHash<int, QString> PanelNames(const std::vector<history::PanelSource>& sources);

// The source.id of the panel `key` stands for, if the record holds it.
std::optional<int> PanelOf(const std::vector<history::PanelSource>& sources,
                           const history::SourceKey& key);

}  // namespace lumacor
