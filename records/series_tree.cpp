/*
 * Builds a two-level tree of check boxes, groups holding values, and translates between the boxes
 * and series keys. Each value item carries its key as item data while group items carry none,
 * which is how reading and setting the choice tell them apart. Setting a choice from code silences
 * the per-item signal and sends a single one at the end.
 */
#include "records/series_tree.h"

#include <QHeaderView>
#include <algorithm>
#include <array>

namespace lumacor {

namespace {

using history::SeriesKey;

constexpr int kKeyRole = Qt::UserRole;

QVariant KeyData(const SeriesKey& key) {
    return QVariantList{static_cast<int>(key.kind), key.index, key.group};
}

SeriesKey KeyFrom(const QVariant& data) {
    // The order must match KeyData: kind, index, group.
    const QVariantList parts = data.toList();
    return {static_cast<SeriesKey::Kind>(parts.value(0).toInt()), parts.value(1).toInt(),
            parts.value(2).toInt()};
}

}  // namespace

SeriesTree::SeriesTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderLabel(QStringLiteral("显示的数值"));
    header()->setStretchLastSection(true);
    std::array<QTreeWidgetItem*, 7> groups{};
    const auto groupItem = [&](history::SeriesGroup group) {
        // A reference into `groups`, so the item made on first use is stored there and later calls
        // for the group return it.
        QTreeWidgetItem*& item = groups[static_cast<std::size_t>(group)];
        if (item == nullptr) {
            item = new QTreeWidgetItem(this, {history::GroupName(group)});
            // With auto-tristate, checking a group checks its values, and the group's box follows
            // theirs.
            item->setFlags(item->flags() | Qt::ItemIsAutoTristate | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
        }
        return item;
    };
    const auto addLeaf = [&](QTreeWidgetItem* parent, const QString& text, const SeriesKey& key) {
        auto* leaf = new QTreeWidgetItem(parent, {text});
        leaf->setFlags(leaf->flags() | Qt::ItemIsUserCheckable);
        leaf->setCheckState(0, Qt::Unchecked);
        leaf->setData(0, kKeyRole, KeyData(key));
        leaf->setToolTip(0, history::SeriesName(key));
    };
    for (const history::MeasurementSeries& series : history::MeasurementSeriesTable()) {
        addLeaf(groupItem(series.group), QString::fromUtf8(series.label),
                SeriesKey::Measurement(series.index));
    }
    for (int group : {1, 2}) {
        QTreeWidgetItem* parent =
            groupItem(group == 1 ? history::SeriesGroup::kCells1 : history::SeriesGroup::kCells2);
        for (int cell = 1; cell <= history::kMaxCells; ++cell) {
            // Padded to two digits: cell 1 reads 01节电压.
            addLeaf(parent, QStringLiteral("%1节电压").arg(cell, 2, 10, QLatin1Char('0')),
                    SeriesKey::Cell(group, cell));
        }
    }
    expandAll();
    // Nineteen cells a group: closed until one of them is chosen.
    for (QTreeWidgetItem* cells : {groups[5], groups[6]}) {
        cells->setExpanded(false);
    }
    // Connected only after the tree is filled, so that building it announces nothing. One click on
    // a group changes several items and so can emit several times.
    connect(this, &QTreeWidget::itemChanged, this, [this] {
        if (!choosing_) {
            emit chosenChanged();
        }
    });
}

std::vector<SeriesKey> SeriesTree::Chosen() const {
    std::vector<SeriesKey> keys;
    // The iterator takes only a non-const tree; nothing is changed through it. Keys come out in
    // tree order, not in the order they were checked.
    for (QTreeWidgetItemIterator it(const_cast<SeriesTree*>(this),
                                    QTreeWidgetItemIterator::Checked);
         *it; ++it) {
        if ((*it)->data(0, kKeyRole).isValid()) {
            keys.push_back(KeyFrom((*it)->data(0, kKeyRole)));
        }
    }
    return keys;
}

void SeriesTree::Choose(const std::vector<SeriesKey>& keys) {
    choosing_ = true;
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        if (!(*it)->data(0, kKeyRole).isValid()) {
            continue;
        }
        const SeriesKey key = KeyFrom((*it)->data(0, kKeyRole));
        // Keys without an item in the tree are ignored, and an empty list unchecks everything.
        const bool chosen = std::find(keys.begin(), keys.end(), key) != keys.end();
        (*it)->setCheckState(0, chosen ? Qt::Checked : Qt::Unchecked);
        if (chosen && (*it)->parent() != nullptr) {
            (*it)->parent()->setExpanded(true);
        }
    }
    choosing_ = false;
    emit chosenChanged();
}

}  // namespace lumacor
