/*
 * Builds a day or month report from the record through SQL and the trend and log queries.
 * QueryReport() first lays out the slots, which fix the period, then settles on a panel; without
 * one it returns the slots with no figures. ReadFigures(), ReadAlarms() and ReadOperations() then
 * fill their own parts of the shared ReportData and need its panel and bounds set beforehand. If
 * one of them fails, no report is returned rather than a partial one.
 */
#include "history/report_query.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "history/panel_query.h"
#include "history/trend_query.h"
#include "history/trend_series.h"

namespace lumacor::history {

namespace {

constexpr qint64 kHourMs = 3'600'000;
// The buckets the figures are gathered in before they are summed per hour or day. Every time
// zone's offset from UTC is a whole number of quarter hours, so a quarter-hour bucket (or a
// minute) never straddles a local midnight; a minute bucket never straddles a local hour.
constexpr qint64 kDayBucketMs = 60'000;
// Keeps a 31-day month at 2,976 columns per value, where minutes would need 44,640.
constexpr qint64 kMonthBucketMs = 900'000;
// No period holds more entries than this in its operations record.
constexpr int kOperationsLimit = 1'000'000;

bool Failed(const QSqlQuery& query, QString* error) {
    if (error != nullptr) {
        *error = query.lastError().text();
    }
    return false;
}

// Means are weighted by count: a mean of 10 over 2 samples and one of 16 over 4 give (20 + 64) / 6
// = 14. An empty bucket is skipped, so a value without samples stays unset instead of reading as
// zero.
void Merge(std::optional<ValueStats>& into, const TrendBucket& bucket) {
    if (bucket.count <= 0) {
        return;
    }
    if (!into) {
        into = ValueStats{bucket.min, bucket.mean, bucket.max, bucket.count};
        return;
    }
    const auto total = static_cast<double>(into->count + bucket.count);
    into->mean = (into->mean * static_cast<double>(into->count) +
                  bucket.mean * static_cast<double>(bucket.count)) /
                 total;
    into->min = std::min(into->min, bucket.min);
    into->max = std::max(into->max, bucket.max);
    into->count += bucket.count;
}

// The panel a report without one names is the one whose replies came last in the period (its
// replies, or the minutes left of them past the raw retention), or the one recorded last at
// all.
std::optional<int> PanelOfPeriod(const QSqlDatabase& db, qint64 fromMs, qint64 toMs) {
    for (const char* table : {schema::table::kMeasurement, schema::table::kMinute}) {
        QSqlQuery query(db);
        query.prepare(EdgeRowSql(db, table, {QStringLiteral("source")},
                                 QStringLiteral("t >= ? AND t < ?"), Edge::kNewest));
        query.addBindValue(fromMs);
        query.addBindValue(toMs);
        // A failed query counts as no row and falls through to the next table, then to
        // NewestSource().
        if (query.exec() && query.next()) {
            return query.value(0).toInt();
        }
    }
    return NewestSource(db);
}

bool ReadFigures(const QSqlDatabase& db, ReportData& report, QString* error) {
    TrendRequest request;
    request.fromMs = report.fromMs;
    request.toMs = report.toMs;
    const qint64 bucket = report.kind == ReportKind::kDay ? kDayBucketMs : kMonthBucketMs;
    // Rounds up so that a part bucket at the end still gets a column; a 24-hour day gives 1440, a
    // 23-hour one 1380.
    request.columns = static_cast<int>((report.toMs - report.fromMs + bucket - 1) / bucket);
    request.source = report.panel->id;
    for (std::size_t i = 0; i < schema::kRegisterCount; ++i) {
        request.series.push_back(SeriesKey::Measurement(static_cast<int>(i)));
    }
    const std::optional<TrendResult> trend = QueryTrend(db, request, error);
    if (!trend) {
        return false;
    }
    for (const TrendSeries& series : trend->series) {
        const auto value = static_cast<std::size_t>(series.key.index);
        for (const TrendBucket& part : series.buckets) {
            // Finds the first slot that starts after the bucket, so the one before it is the
            // bucket's own. With slots at 0, 3,600,000 and 7,200,000, a bucket at exactly
            // 3,600,000 stops at the third and lands in the second. This relies on the slots being
            // in ascending order.
            const auto after = std::upper_bound(
                report.parts.begin(), report.parts.end(), part.firstMs,
                [](qint64 time, const ReportSlot& slot) { return time < slot.fromMs; });
            if (after != report.parts.begin()) {
                Merge(std::prev(after)->values[value], part);
            }
            Merge(report.whole.values[value], part);
        }
    }
    return true;
}

// A condition's raising and ending kinds.
struct ConditionKinds {
    EventKind raises;
    EventKind ends;
};
// ReadAlarms() binds two kinds for each pair, so another pair here needs two more placeholders in
// its event query.
constexpr std::array<ConditionKinds, 2> kConditions{{
    {EventKind::kAlarmRaised, EventKind::kAlarmCleared},
    {EventKind::kCommLost, EventKind::kCommRestored},
}};

// One step of the panel's story in time order: a condition's event, or the program's start
// (after which what was on before is not known any more).
struct Step {
    qint64 timeMs;
    bool start;
    int kind;
    QString detail;
};

// Follows the panel's conditions from its last start before the period to the period's end.
class AlarmTracker {
  public:
    // Steps must come in time order. A raise while the same condition is open is ignored, so the
    // alarm keeps its first start time, and an end with nothing open changes nothing. A program
    // start closes all open alarms with an unknown end and leaves endMs unset.
    void Apply(const Step& step) {
        if (step.start) {
            for (const auto& [key, index] : open_) {
                alarms_[index].endUnknown = true;
                lastSeen_[index] = step.timeMs;
            }
            open_.clear();
            return;
        }
        for (const ConditionKinds& condition : kConditions) {
            // The key holds the raising kind even for an ending event, so a kAlarmCleared finds
            // the kAlarmRaised with the same detail. Alarms with different details stay open side
            // by side.
            const auto key = std::pair{static_cast<int>(condition.raises), step.detail};
            if (step.kind == static_cast<int>(condition.raises) && !open_.contains(key)) {
                // The index is taken before the push; alarms_ and lastSeen_ must grow together, as
                // one index serves both.
                open_.emplace(key, alarms_.size());
                alarms_.push_back(
                    {step.timeMs, std::nullopt, false, condition.raises, step.detail});
                lastSeen_.push_back(step.timeMs);
            } else if (step.kind == static_cast<int>(condition.ends)) {
                if (const auto found = open_.find(key); found != open_.end()) {
                    alarms_[found->second].endMs = step.timeMs;
                    lastSeen_[found->second] = step.timeMs;
                    open_.erase(found);
                }
            }
        }
    }

    // Those that were on at some time of [fromMs, toMs).
    std::vector<ReportAlarm> During(qint64 fromMs, qint64 toMs) const {
        std::vector<ReportAlarm> during;
        for (std::size_t i = 0; i < alarms_.size(); ++i) {
            const ReportAlarm& alarm = alarms_[i];
            const bool open = !alarm.endMs && !alarm.endUnknown;
            // For a period of [100, 200), an alarm raised at 60 and still open is in, one that
            // ended at 90 is out, and so is one raised at 200. For an unknown end, the time of the
            // next program start decides.
            if (alarm.startMs < toMs && (open || lastSeen_[i] >= fromMs)) {
                during.push_back(alarm);
            }
        }
        return during;
    }

  private:
    std::map<std::pair<int, QString>, std::size_t> open_;
    std::vector<ReportAlarm> alarms_;
    std::vector<qint64> lastSeen_;  // when it ended, or when the program started anew
};

bool ReadAlarms(const QSqlDatabase& db, ReportData& report, QString* error) {
    const int source = report.panel->id;
    QSqlQuery lastStart(db);
    lastStart.prepare(
        QStringLiteral("SELECT MAX(t) FROM command WHERE kind = ? AND source = ? AND t < ?"));
    lastStart.addBindValue(static_cast<int>(CommandKind::kStart));
    lastStart.addBindValue(source);
    lastStart.addBindValue(report.fromMs);
    if (!lastStart.exec()) {
        return Failed(lastStart, error);
    }
    // MAX returns a row even when nothing matches, with a null in it; the events are then read
    // from time 0.
    const qint64 since =
        lastStart.next() && !lastStart.value(0).isNull() ? lastStart.value(0).toLongLong() : 0;

    std::vector<Step> steps;
    QSqlQuery events(db);
    events.setForwardOnly(true);
    events.prepare(
        QStringLiteral("SELECT t, kind, detail FROM event WHERE t >= ? AND t < ? AND source = ? "
                       "AND kind IN (?, ?, ?, ?) ORDER BY t"));
    events.addBindValue(since);
    events.addBindValue(report.toMs);
    events.addBindValue(source);
    for (const ConditionKinds& condition : kConditions) {
        events.addBindValue(static_cast<int>(condition.raises));
        events.addBindValue(static_cast<int>(condition.ends));
    }
    if (!events.exec()) {
        return Failed(events, error);
    }
    while (events.next()) {
        steps.push_back({events.value(0).toLongLong(), false, events.value(1).toInt(),
                         events.value(2).toString()});
    }
    QSqlQuery starts(db);
    starts.setForwardOnly(true);
    // The start at `since` itself is left out: the tracker begins with nothing open, so there is
    // nothing for it to close.
    starts.prepare(QStringLiteral(
        "SELECT t FROM command WHERE kind = ? AND source = ? AND t > ? AND t < ? ORDER BY t"));
    starts.addBindValue(static_cast<int>(CommandKind::kStart));
    starts.addBindValue(source);
    starts.addBindValue(since);
    starts.addBindValue(report.toMs);
    if (!starts.exec()) {
        return Failed(starts, error);
    }
    while (starts.next()) {
        steps.push_back({starts.value(0).toLongLong(), true, 0, {}});
    }
    // A start and an event of the same millisecond: the start comes first.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
        // In the other order, an alarm raised in that millisecond would at once be closed with an
        // unknown end.
        return a.timeMs < b.timeMs || (a.timeMs == b.timeMs && a.start && !b.start);
    });
    AlarmTracker tracker;
    for (const Step& step : steps) {
        tracker.Apply(step);
    }
    report.alarms = tracker.During(report.fromMs, report.toMs);
    return true;
}

bool ReadOperations(const QSqlDatabase& db, ReportData& report, QString* error) {
    // The limit applies to the log entries fetched, before the commands are picked out below in
    // the reverse of the order returned.
    const std::optional<std::vector<LogEntry>> entries =
        QueryLog(db, {report.fromMs, report.toMs, kOperationsLimit, report.panel->id}, error);
    if (!entries) {
        return false;
    }
    for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
        if (entry->origin == LogEntry::Origin::kCommand) {
            report.operations.push_back(*entry);
        }
    }
    return true;
}

}  // namespace

std::vector<ReportSlot> ReportSlots(ReportKind kind, const QDate& date) {
    std::vector<ReportSlot> parts;
    if (kind == ReportKind::kDay) {
        const qint64 end = date.addDays(1).startOfDay().toMSecsSinceEpoch();
        // Steps are real hours, not clock hours, so a day with a clock change gets 23 or 25 slots.
        // If the change is half an hour, a day of 23.5 hours gets 24 slots and the last is cut to
        // 30 minutes.
        for (qint64 t = date.startOfDay().toMSecsSinceEpoch(); t < end; t += kHourMs) {
            ReportSlot slot;
            slot.fromMs = t;
            slot.toMs = std::min(end, t + kHourMs);
            parts.push_back(slot);
        }
        return parts;
    }
    const QDate first(date.year(), date.month(), 1);
    // Any day of the month gives the same slots: a date in a leap year's February yields 29,
    // beginning with the 1st.
    for (QDate day = first; day.month() == first.month(); day = day.addDays(1)) {
        ReportSlot slot;
        slot.fromMs = day.startOfDay().toMSecsSinceEpoch();
        slot.toMs = day.addDays(1).startOfDay().toMSecsSinceEpoch();
        parts.push_back(slot);
    }
    return parts;
}

std::optional<ReportData> QueryReport(const QSqlDatabase& db, const ReportRequest& request,
                                      QString* error) {
    ReportData report;
    report.kind = request.kind;
    report.date = request.kind == ReportKind::kDay
                      ? request.date
                      : QDate(request.date.year(), request.date.month(), 1);
    report.parts = ReportSlots(request.kind, request.date);
    report.fromMs = report.parts.front().fromMs;
    report.toMs = report.parts.back().toMs;
    report.whole.fromMs = report.fromMs;
    report.whole.toMs = report.toMs;

    const std::optional<std::vector<PanelSource>> sources = QuerySources(db, error);
    if (!sources) {
        return std::nullopt;
    }
    // A source named in the request is not replaced when it is unknown; the search below then
    // finds no panel, and the report comes back without one and without an error.
    const std::optional<int> source =
        request.source ? request.source : PanelOfPeriod(db, report.fromMs, report.toMs);
    const auto panel = std::find_if(sources->begin(), sources->end(), [&](const auto& known) {
        return source && known.id == *source;
    });
    if (panel == sources->end()) {
        return report;  // nothing recorded: every figure "no data"
    }
    report.panel = *panel;
    if (!ReadFigures(db, report, error) || !ReadAlarms(db, report, error) ||
        !ReadOperations(db, report, error)) {
        return std::nullopt;
    }
    return report;
}

}  // namespace lumacor::history
