#pragma once

#include <QDate>
#include <QSqlDatabase>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "history/event_query.h"
#include "history/history_schema.h"

// What the daily and monthly reports read from the record: the least, mean and greatest of each
// measurement value per hour of a day or per day of a month (local time), the alarms of the
// period with their start and end, and the operations record of the period.
namespace lumacor::history {

enum class ReportKind { kDay, kMonth };

struct ReportRequest {
    ReportKind kind = ReportKind::kDay;
    QDate date;                 // the day, or any day of the month
    std::optional<int> source;  // the panel (source.id); none: the one recorded last
};

// The samples of one value in one part of the period, in the value's unit (volts, amperes,
// degrees; sign and tenths applied).
struct ValueStats {
    double min = 0;
    double mean = 0;
    double max = 0;
    qint64 count = 0;
};

// An hour of the day or a day of the month: [fromMs, toMs), and per value in reply order its
// figures (none when no reply of the panel fell in it).
struct ReportSlot {
    qint64 fromMs = 0;
    qint64 toMs = 0;
    std::array<std::optional<ValueStats>, schema::kRegisterCount> values{};
};

// A condition that was on during the period: an alarm, or lost communication.
struct ReportAlarm {
    qint64 startMs = 0;
    std::optional<qint64> endMs;  // none: still on when the period ended, or the end is unknown
    bool endUnknown = false;      // the program started anew before it was seen to end
    EventKind kind = EventKind::kAlarmRaised;
    QString detail;
};

struct ReportData {
    ReportKind kind = ReportKind::kDay;
    QDate date;                        // the day, or the first of the month
    qint64 fromMs = 0;                 // local midnight of the first day
    qint64 toMs = 0;                   // local midnight after the last day
    std::optional<PanelSource> panel;  // none: the record holds no panel
    std::vector<ReportSlot> parts;     // hours or days, in order
    ReportSlot whole;                  // the whole period
    std::vector<ReportAlarm> alarms;   // by start
    std::vector<LogEntry> operations;  // the operations record of the period, oldest first
};

// The local hours of a day (23 or 25 where the clock changes) or the days of a month, as
// [from, to) in UTC milliseconds.
std::vector<ReportSlot> ReportSlots(ReportKind kind, const QDate& date);

// Reads the report's figures. Returns nullopt and sets `error` when the store cannot be read.
std::optional<ReportData> QueryReport(const QSqlDatabase& db, const ReportRequest& request,
                                      QString* error = nullptr);

}  // namespace lumacor::history
