#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QSortFilterProxyModel>
#include <optional>
#include <vector>

#include "history/event_query.h"

namespace lumacor {

// The event log as a table: time, panel, kind, detail; newest first.
class EventLogModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { kTime, kPanel, kKind, kDetail, kColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void SetEntries(std::vector<history::LogEntry> entries);
    // What the panel column shows for each source.id.
    void SetPanelNames(QHash<int, QString> names);
    // A live entry: goes on top (entries arrive in time order).
    void Prepend(const history::LogEntry& entry);
    const std::vector<history::LogEntry>& Entries() const { return entries_; }
    const history::LogEntry& EntryAt(int row) const {
        return entries_[static_cast<std::size_t>(row)];
    }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    std::vector<history::LogEntry> entries_;
    QHash<int, QString> panelNames_;
};

// Which entries the table shows: one kind or all, and those whose kind or detail contains a
// text (any case).
class EventLogFilter : public QSortFilterProxyModel {
    Q_OBJECT

  public:
    struct Kind {
        history::LogEntry::Origin origin;
        int kind;
        bool operator==(const Kind&) const = default;
    };

    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetKind(std::optional<Kind> kind);
    void SetText(const QString& text);
    // The entries shown, in the order shown.
    std::vector<history::LogEntry> ShownEntries() const;

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

  private:
    std::optional<Kind> kind_;
    QString text_;
};

}  // namespace lumacor
