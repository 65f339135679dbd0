/*
 * Turns the sources of a record into display names and finds the source that matches a polled key.
 */
#include "records/panel_names.h"

#include <algorithm>

namespace lumacor {

// COM3 with address 2 becomes "COM3 地址 2", or "PC1：COM3 地址 2" once hosts differ. An empty list
// gives no names; front() is then never reached.
QHash<int, QString> PanelNames(const std::vector<history::PanelSource>& sources) {
    const bool hosts = std::any_of(sources.begin(), sources.end(), [&](const auto& source) {
        return source.host != sources.front().host;
    });
    QHash<int, QString> names;
    for (const history::PanelSource& source : sources) {
        const QString panel = QStringLiteral("%1 地址 %2").arg(source.device).arg(source.address);
        names.insert(source.id, hosts ? QStringLiteral("%1：%2").arg(source.host, panel) : panel);
    }
    return names;
}

std::optional<int> PanelOf(const std::vector<history::PanelSource>& sources,
                           const history::SourceKey& key) {
    const auto found = std::find_if(sources.begin(), sources.end(), [&](const auto& source) {
        return source.host == key.host && source.device == key.device &&
               source.address == static_cast<int>(key.address);
    });
    return found == sources.end() ? std::nullopt : std::optional<int>(found->id);
}

}  // namespace lumacor
