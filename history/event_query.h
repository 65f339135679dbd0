#pragma once

#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

#include "history/history_records.h"

// Reading the event log and the operations record for the event window: both in one list,
// newest first, and the conditions (alarms, lost communication) that are active now.
namespace lumacor::history {

struct LogEntry {
    enum class Origin { kEvent, kCommand };
    qint64 timeMs = 0;
    Origin origin = Origin::kEvent;
    int kind = 0;    // EventKind or CommandKind, by origin
    QString detail;  // with the user's name after it for entries that have one
    std::optional<int> source = std::nullopt;  // source.id of the panel it came from, if known

    bool operator==(const LogEntry&) const = default;
};

// "告警", "遥调" …, or "未知（N）" for a kind this program does not know (a newer program's row).
QString LogKindText(LogEntry::Origin origin, int kind);

// An entry made from what the recorder hands over live.
LogEntry EntryOf(const EventRecord& record);
LogEntry EntryOf(const OperationRecord& record);

struct LogRequest {
    qint64 fromMs = 0;          // inclusive
    qint64 toMs = 0;            // exclusive
    int limit = 20'000;         // newest entries kept when the range holds more
    std::optional<int> source;  // only this panel's entries (source.id); all when not set
};

// Entries of both tables in the range, newest first, at most `limit`. Returns nullopt and
// sets `error` when the store cannot be read.
std::optional<std::vector<LogEntry>> QueryLog(const QSqlDatabase& db, const LogRequest& request,
                                              QString* error = nullptr);

// A condition that is on now: an alarm raised and not cleared, a communication lost and not
// restored. `since` is when it began.
struct ActiveCondition {
    qint64 sinceMs = 0;
    EventKind kind = EventKind::kAlarmRaised;
    QString detail;
    std::optional<int> source = std::nullopt;  // source.id of its panel, if known

    bool operator==(const ActiveCondition&) const = default;
};

// Follows conditions through entries in time order (oldest first), each panel's apart: an entry
// that raises one adds it (keeping the earlier start if it was already on), one that ends it
// removes it, and a panel's start forgets that panel's communication conditions (the program
// that lost them has ended). Its alarms stay on until a clear ends them: the monitor's first
// status reply after a start clears those gone meanwhile (告警消除（重启时发现）). An entry of
// no known panel stands for any panel's.
class ActiveConditions {
  public:
    void Apply(const LogEntry& entry);
    // Oldest first.
    std::vector<ActiveCondition> Now() const;

  private:
    std::vector<ActiveCondition> active_;
};

// The conditions active at the end of the record; of one panel (source.id) when given.
std::optional<ActiveConditions> QueryActiveConditions(const QSqlDatabase& db,
                                                      QString* error = nullptr,
                                                      std::optional<int> source = std::nullopt);

// A panel that recorded into the store: the computer, the port and the unit's address.
struct PanelSource {
    int id = 0;  // source.id
    QString host;
    QString device;
    int address = 0;

    bool operator==(const PanelSource&) const = default;
};

// Every panel of the store, in the order they first recorded.
std::optional<std::vector<PanelSource>> QuerySources(const QSqlDatabase& db,
                                                     QString* error = nullptr);

}  // namespace lumacor::history
