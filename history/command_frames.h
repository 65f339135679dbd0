#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <optional>
#include <vector>

#include "history/history_records.h"

// The frames the operations record kept: what was put on the line, newest first.
namespace lumacor::history {

struct RecordedFrame {
    qint64 timeMs = 0;
    QByteArray frame;
};

// The newest `limit` frames of entries of `kind` recorded before `beforeMs`, of panel `source`
// (all when none); entries without a frame are left out. Nullopt when the store cannot be read.
std::optional<std::vector<RecordedFrame>> NewestFrames(const QSqlDatabase& db, CommandKind kind,
                                                       qint64 beforeMs, std::optional<int> source,
                                                       int limit);

}  // namespace lumacor::history
