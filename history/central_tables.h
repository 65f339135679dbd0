#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// The record's tables as the central store holds them: the one list the forwarder sends from,
// the check of a store reads and the setup creates or migrates.
namespace lumacor::history {

// A table as it is forwarded: its columns (t first, `source` at `sourceAt`), its key, and
// whether the newest row sent may still change (aggregates and counts, resent from their
// newest minute on where the role may update) or never does (raw rows, sent once).
struct ForwardedTable {
    QString name;
    QStringList columns;
    int sourceAt;
    QString key;  // empty: a raw table, whose rows never change
    bool resendNewest;
};

const std::vector<ForwardedTable>& ForwardedTables();

// "ON CONFLICT (key) DO UPDATE SET c = excluded.c, …" for every column outside the key.
QString UpdateAll(const ForwardedTable& table);

}  // namespace lumacor::history
