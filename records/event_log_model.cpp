/*
 * Serves the log entries to Qt's views as a flat table and narrows them by kind and text. A model
 * row is the index into entries_, so the order given to SetEntries is the order of the rows, and
 * nothing here sorts them. The filter sits on top as a proxy, reads whole entries through EntryAt
 * rather than cell texts, and judges the rows again when its kind or text changes.
 */
#include "records/event_log_model.h"

#include "records/record_texts.h"

namespace lumacor {

void EventLogModel::SetEntries(std::vector<history::LogEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

void EventLogModel::SetPanelNames(QHash<int, QString> names) {
    panelNames_ = std::move(names);
    // With no entries the last row would be -1, which gives no valid index to announce.
    if (!entries_.empty()) {
        emit dataChanged(index(0, kPanel), index(rowCount() - 1, kPanel));
    }
}

void EventLogModel::Prepend(const history::LogEntry& entry) {
    // Views and proxies must hear of the new row before and after the vector changes, or their row
    // numbers no longer match. Inserting in front moves each entry down by one, so references from
    // EntryAt do not outlive this.
    beginInsertRows({}, 0, 0);
    entries_.insert(entries_.begin(), entry);
    endInsertRows();
}

int EventLogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int EventLogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant EventLogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole) {
        return {};
    }
    const history::LogEntry& entry = EntryAt(index.row());
    switch (index.column()) {
        case kTime:
            return FormatRecordTime(entry.timeMs);
        case kPanel:
            // An entry without a source, or with one that has no name set, shows an empty cell.
            return entry.source ? panelNames_.value(*entry.source) : QString();
        case kKind:
            return history::LogKindText(entry.origin, entry.kind);
        case kDetail:
            return entry.detail;
        default:
            return {};
    }
}

QVariant EventLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return {};
    }
    static const std::array<QString, kColumnCount> kHeaders{
        QStringLiteral("时间"), QStringLiteral("面板"), QStringLiteral("类别"),
        QStringLiteral("内容")};
    return section >= 0 && section < kColumnCount ? kHeaders[static_cast<std::size_t>(section)]
                                                  : QVariant();
}

void EventLogFilter::SetKind(std::optional<Kind> kind) {
    kind_ = kind;
    invalidateFilter();
}

void EventLogFilter::SetText(const QString& text) {
    // A text of spaces alone becomes empty and so filters nothing out.
    text_ = text.trimmed();
    invalidateFilter();
}

bool EventLogFilter::filterAcceptsRow(int sourceRow, const QModelIndex&) const {
    // The cast is unchecked, so the source model must be an EventLogModel.
    const auto* model = static_cast<const EventLogModel*>(sourceModel());
    const history::LogEntry& entry = model->EntryAt(sourceRow);
    // Origin and kind must both match: the same kind number under another origin is a different
    // kind. An entry must pass this as well as the text test below.
    if (kind_ && !(Kind{entry.origin, entry.kind} == *kind_)) {
        return false;
    }
    return text_.isEmpty() || entry.detail.contains(text_, Qt::CaseInsensitive) ||
           history::LogKindText(entry.origin, entry.kind).contains(text_, Qt::CaseInsensitive);
}

std::vector<history::LogEntry> EventLogFilter::ShownEntries() const {
    const auto* model = static_cast<const EventLogModel*>(sourceModel());
    std::vector<history::LogEntry> shown;
    for (int row = 0; row < rowCount(); ++row) {
        // Rows here are the proxy's. If the filter hides source rows 0 and 1, its row 0 maps to
        // source row 2, and EntryAt needs that number.
        shown.push_back(model->EntryAt(mapToSource(index(row, 0)).row()));
    }
    return shown;
}

}  // namespace lumacor
