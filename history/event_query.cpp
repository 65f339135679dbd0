#include "history/event_query.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <array>

#include "history/clock_range.h"
#include "history/history_schema.h"

namespace lumacor::history {

namespace {

// Each condition: the kind of event that raises it and the kind that ends it.
struct ConditionKinds {
    EventKind raises;
    EventKind ends;
};

// Both the SQL filter and Apply() work from this table, so a pair added here is loaded and
// interpreted alike.
constexpr std::array<ConditionKinds, 3> kConditions{{
    {EventKind::kAlarmRaised, EventKind::kAlarmCleared},
    {EventKind::kCommLost, EventKind::kCommRestored},
    {EventKind::kCentralLost, EventKind::kCentralRestored},
}};

QString WithUser(const QString& detail, const QString& user) {
    return user.isEmpty() ? detail : QStringLiteral("%1（%2）").arg(detail, user);
}

// Returns false in every case, so that a bool function can report the error and leave in one
// statement.
bool Failed(const QSqlQuery& query, QString* error) {
    if (error != nullptr) {
        *error = query.lastError().text();
    }
    return false;
}

// The newest `limit` rows of one table in the range, newest first, by the clock's readings.
bool ReadTable(const QSqlDatabase& db, LogEntry::Origin origin, const LogRequest& request,
               std::vector<LogEntry>& entries, QString* error) {
    const bool command = origin == LogEntry::Origin::kCommand;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Panels on different machines share milliseconds on the central store: the source
    // orders them, so that the limit cuts the same list each time.
    query.prepare(ClockRangeSql(
        command ? schema::table::kCommand : schema::table::kEvent,
        command ? QStringLiteral("kind, detail, user_name") : QStringLiteral("kind, detail"),
        request.source ? QStringLiteral("source = ?") : QString(), TimeOrder::kNewestFirst, true));
    QVariantList panel;
    if (request.source) {
        panel << *request.source;
    }
    BindClockRange(query, {request.fromMs, request.toMs}, panel, request.limit);
    if (!query.exec()) {
        return Failed(query, error);
    }
    while (query.next()) {
        const QString detail = query.value(4).toString();
        entries.push_back({query.value(0).toLongLong(), origin, query.value(3).toInt(),
                           command ? WithUser(detail, query.value(5).toString()) : detail,
                           query.value(2).toInt()});
    }
    return true;
}

// The last start of each panel. Only what follows a panel's last start can still be on;
// another panel's start (a second monitor on the file, another substation on the central
// store) says nothing of it. A panel without a start of its own (its address was changed
// while the program ran) follows the program's last start.
class PanelStarts {
  public:
    bool Read(const QSqlDatabase& db, QString* error) {
        QSqlQuery start(db);
        start.prepare(
            QStringLiteral("SELECT source, MAX(t) FROM command WHERE kind = ? GROUP BY source"));
        start.addBindValue(static_cast<int>(CommandKind::kStart));
        if (!start.exec()) {
            return Failed(start, error);
        }
        // With starts at 1000 for panel 1 and 5000 for panel 2, `latest_` is 5000, and a panel 3
        // without a start gets 5000 too.
        while (start.next()) {
            started_.insert(start.value(0).toInt(), start.value(1).toLongLong());
            latest_ = std::max(latest_, start.value(1).toLongLong());
        }
        QSqlQuery panels(db);
        if (!panels.exec(QStringLiteral("SELECT id FROM source"))) {
            return Failed(panels, error);
        }
        // The minimum is taken over the known panels, 1000 in that example. With no start recorded
        // at all it stays 0, and the whole history counts.
        earliest_ = latest_;
        while (panels.next()) {
            earliest_ = std::min(earliest_, Of(panels.value(0).toInt()));
        }
        return true;
    }
    qint64 Of(int source) const { return started_.value(source, latest_); }
    // The earliest of them: no condition older than this can be on.
    qint64 Earliest() const { return earliest_; }

  private:
    QHash<int, qint64> started_;
    qint64 latest_ = 0;
    qint64 earliest_ = 0;
};

}  // namespace

// The origin chooses the list of names to look in, since a kind is a bare number. A number without
// a name is shown as unknown, with its value.
QString LogKindText(LogEntry::Origin origin, int kind) {
    const std::string_view text =
        origin == LogEntry::Origin::kEvent ? EventKindText(kind) : CommandKindText(kind);
    if (text.empty()) {
        return QStringLiteral("未知（%1）").arg(kind);
    }
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The source is left unset in both overloads, which Apply() takes as an unknown panel.
LogEntry EntryOf(const EventRecord& record) {
    return {record.time, LogEntry::Origin::kEvent, static_cast<int>(record.kind), record.detail};
}

LogEntry EntryOf(const OperationRecord& record) {
    return {record.time, LogEntry::Origin::kCommand, static_cast<int>(record.kind),
            WithUser(record.detail, record.user)};
}

std::optional<std::vector<LogEntry>> QueryLog(const QSqlDatabase& db, const LogRequest& request,
                                              QString* error) {
    std::vector<LogEntry> entries;
    if (!ReadTable(db, LogEntry::Origin::kEvent, request, entries, error) ||
        !ReadTable(db, LogEntry::Origin::kCommand, request, entries, error)) {
        return std::nullopt;
    }
    // Events were appended first and the sort is stable, so at equal times an event stays ahead of
    // a command.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.timeMs > b.timeMs; });
    // A negative limit counts as zero, which keeps the cast to an unsigned size from giving a huge
    // number.
    if (entries.size() > static_cast<std::size_t>(std::max(0, request.limit))) {
        entries.resize(static_cast<std::size_t>(std::max(0, request.limit)));
    }
    return entries;
}

void ActiveConditions::Apply(const LogEntry& entry) {
    // A start clears what was on for its panel, and also whatever cannot be told apart from it
    // because either side has no source. Other commands change nothing.
    if (entry.origin == LogEntry::Origin::kCommand) {
        if (entry.kind == static_cast<int>(CommandKind::kStart)) {
            std::erase_if(active_, [&](const ActiveCondition& on) {
                return !entry.source || !on.source || on.source == entry.source;
            });
        }
        return;
    }
    for (const ConditionKinds& condition : kConditions) {
        // An entry of no known panel (a live one before the record names its panel) stands for
        // any panel's.
        const auto same = [&](const ActiveCondition& on) {
            // The detail must match as well, so the end of one alarm leaves another alarm of the
            // same kind on.
            return on.kind == condition.raises && on.detail == entry.detail &&
                   (!entry.source || on.source == entry.source);
        };
        if (entry.kind == static_cast<int>(condition.raises)) {
            // A repeated raise is ignored, so the condition keeps the time at which it first came
            // on.
            if (std::none_of(active_.begin(), active_.end(), same)) {
                active_.push_back({entry.timeMs, condition.raises, entry.detail, entry.source});
            }
            return;
        }
        if (entry.kind == static_cast<int>(condition.ends)) {
            // An end without an earlier raise finds nothing to remove and does no harm.
            std::erase_if(active_, same);
            return;
        }
    }
}

// Returns a copy in the order the conditions were raised, unaffected by later calls of Apply().
std::vector<ActiveCondition> ActiveConditions::Now() const {
    return active_;
}

std::optional<ActiveConditions> QueryActiveConditions(const QSqlDatabase& db, QString* error,
                                                      std::optional<int> source) {
    PanelStarts starts;
    if (!starts.Read(db, error)) {
        return std::nullopt;
    }
    QStringList kinds;
    for (const ConditionKinds& condition : kConditions) {
        kinds << QString::number(static_cast<int>(condition.raises))
              << QString::number(static_cast<int>(condition.ends));
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const QString panel = source ? QStringLiteral(" AND source = ?") : QString();
    // In the order they were recorded: a clear follows its raise even when the clock was
    // stepped back between them.
    query.prepare(QStringLiteral("SELECT t, kind, detail, source, clock FROM event WHERE t >= ? "
                                 "AND kind IN (%1)%2 ORDER BY t, source")
                      .arg(kinds.join(QLatin1Char(',')), panel));
    query.addBindValue(source ? starts.Of(*source) : starts.Earliest());
    if (source) {
        query.addBindValue(*source);
    }
    if (!query.exec()) {
        Failed(query, error);
        return std::nullopt;
    }
    ActiveConditions conditions;
    while (query.next()) {
        if (query.value(0).toLongLong() < starts.Of(query.value(3).toInt())) {
            continue;  // before its own panel's last start
        }
        const qint64 time = RowTime(query.value(0), query.value(4));
        conditions.Apply({time, LogEntry::Origin::kEvent, query.value(1).toInt(),
                          query.value(2).toString(), query.value(3).toInt()});
    }
    return conditions;
}

// An empty list means that no panel is recorded; nullopt means that the query failed.
std::optional<std::vector<PanelSource>> QuerySources(const QSqlDatabase& db, QString* error) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT id, host, device, address FROM source ORDER BY id"))) {
        Failed(query, error);
        return std::nullopt;
    }
    std::vector<PanelSource> sources;
    while (query.next()) {
        sources.push_back({query.value(0).toInt(), query.value(1).toString(),
                           query.value(2).toString(), query.value(3).toInt()});
    }
    return sources;
}

}  // namespace lumacor::history
