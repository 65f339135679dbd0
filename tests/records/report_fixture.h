#pragma once

#include <QDate>
#include <QDateTime>
#include <algorithm>

#include "history/rollup.h"
#include "record_fixture.h"

// A synthesised day of one panel, with a second panel in the same file, for the reports.
// Times are the local times of the process (the report tests run in India's time, UTC+05:30,
// where local hours and midnights are not UTC hours).
namespace lumacor::test {

inline constexpr qint64 kHourMs = 3'600'000;

struct ReportDay {
    QDate date{2027, 1, 3};
    qint64 start = date.startOfDay().toMSecsSinceEpoch();
    qint64 end = date.addDays(1).startOfDay().toMSecsSinceEpoch();
    history::SourceKey panel{QStringLiteral("substation-7"), QStringLiteral("/dev/ttyUSB0"), 3};
    history::SourceKey other{QStringLiteral("substation-7"), QStringLiteral("/dev/ttyUSB1"), 9};
    // No reply in hours 3 and 4.
    static bool Silent(int hour) { return hour == 3 || hour == 4; }

    qint64 At(int hour, int minute = 0) const { return start + hour * kHourMs + minute * kMinute; }

    // Replies every ten seconds: in hour h the closing bus of section 1 alternates 220+h and
    // 240+h, its battery current -1.5 A and +0.5 A; its control-bus current is 12.3 A.
    std::vector<history::MeasurementRecord> Replies() const {
        std::vector<history::MeasurementRecord> records;
        int i = 0;
        for (qint64 t = start; t < end; t += 10'000, ++i) {
            const int hour = static_cast<int>((t - start) / kHourMs);
            if (Silent(hour)) {
                continue;
            }
            const bool odd = i % 2 != 0;
            history::MeasurementRecord record = Measurement(
                t, static_cast<std::uint16_t>((odd ? 240 : 220) + hour), odd ? 0x0005 : 0x800F);
            record.registers[10] = 123;
            record.registers[16] = 25;
            records.push_back(record);
        }
        return records;
    }

    void WriteTo(RecordFile& file) const {
        using history::CommandKind;
        using history::EventKind;
        using history::EventRecord;
        using history::OperationRecord;
        file.SetSource(panel);
        // Raised and cleared the day before: not the day's.
        file.Write(EventRecord{At(-5), EventKind::kAlarmRaised, QStringLiteral("前日已消除告警")},
                   EventRecord{At(-4), EventKind::kAlarmCleared, QStringLiteral("前日已消除告警")},
                   EventRecord{At(-2), EventKind::kAlarmRaised, QStringLiteral("一段合母过压")});
        // Each table is written in time order, as the writer meets its rows; the other panel's
        // reply falls amid this one's.
        const std::vector<history::MeasurementRecord> replies = Replies();
        const auto split = std::find_if(replies.begin(), replies.end(),
                                        [&](const auto& reply) { return reply.time > At(6); });
        file.WriteMeasurements({replies.begin(), split});
        file.SetSource(other);
        file.Write(Measurement(At(6) + 5, 999));
        file.SetSource(panel);
        file.WriteMeasurements({split, replies.end()});
        file.Write(
            EventRecord{At(1, 30), EventKind::kAlarmCleared, QStringLiteral("一段合母过压")},
            EventRecord{At(3), EventKind::kCommLost, QStringLiteral("测量数据")},
            EventRecord{At(5), EventKind::kCommRestored, QStringLiteral("测量数据")},
            OperationRecord{At(9),
                            CommandKind::kSetPoint,
                            QStringLiteral("均充电压 245 V"),
                            {},
                            QByteArray("\x01\x06", 2)},
            OperationRecord{At(10, 20),
                            CommandKind::kAcknowledge,
                            QStringLiteral("告警确认"),
                            QStringLiteral("张工"),
                            {}},
            EventRecord{At(12), EventKind::kAlarmRaised, QStringLiteral("交流一路缺相")},
            OperationRecord{At(13), CommandKind::kStart, QStringLiteral("程序启动"), {}, {}},
            EventRecord{At(14, 15), EventKind::kAlarmRaised, QStringLiteral("二段绝缘故障")},
            // The next day's: not the day's.
            OperationRecord{
                At(24, 1), CommandKind::kSetPoint, QStringLiteral("浮充电压 230 V"), {}, {}});
        // Another panel on the same file: its replies and alarm belong to its own reports.
        file.SetSource(other);
        file.Write(
            EventRecord{At(23, 30), EventKind::kAlarmRaised, QStringLiteral("别的屏的告警")});
    }
};

}  // namespace lumacor::test
