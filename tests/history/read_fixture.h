#pragma once

#include <QByteArray>
#include <algorithm>
#include <memory>
#include <vector>

#include "history/record_queue.h"
#include "history/retention.h"
#include "history/sqlite_store.h"

// A few hours of a recorded panel, and two older stretches, for the tests that read the record
// back: two monitors on one file (two sources), measurement replies every two seconds with a
// silence, cell and status replies, rejected replies, alarms raised and cleared, communication
// lost and restored, the operations record; and a third monitor on another machine with a
// file of its own. Times are relative to the present, so that the
// rollup and the raw retention treat them as the writer would.
namespace lumacor::history::test {

inline constexpr TimeMs kMinuteMs = 60'000;
inline constexpr TimeMs kHourMs = 3'600'000;
inline constexpr TimeMs kDayMs = 86'400'000;

struct SyntheticHistory {
    TimeMs now = 0;
    TimeMs end = 0;         // just after the last reply
    TimeMs start = 0;       // the first reply of the recent stretch (three hours before end)
    TimeMs silentFrom = 0;  // the unit said nothing from here…
    TimeMs silentTo = 0;    // …to here
    TimeMs old95 = 0;       // ten minutes of replies 95 days back: past the raw retention
    TimeMs old40 = 0;       // twenty minutes 40 days back: raw rows kept
    TimeMs tie = 0;         // both monitors report an event in the same millisecond
    TimeMs old35 = 0;       // another panel's ten minutes 35 days back
    std::shared_ptr<const SourceKey> a =
        std::make_shared<const SourceKey>(SourceKey{"substation-7", "/dev/ttyUSB0", 1});
    std::shared_ptr<const SourceKey> b =
        std::make_shared<const SourceKey>(SourceKey{"substation-7", "/dev/ttyUSB1", 2});

    explicit SyntheticHistory(TimeMs present) : now(present) {
        end = MinuteOf(now) - 2 * kMinuteMs;
        start = end - 3 * kHourMs;
        silentFrom = start + 2 * kHourMs + 17 * kMinuteMs;
        silentTo = silentFrom + 3 * kMinuteMs;
        old95 = MinuteOf(now - 95 * kDayMs);
        old40 = MinuteOf(now - 40 * kDayMs);
        tie = start + 110 * kMinuteMs + 500;
        old35 = MinuteOf(now - 35 * kDayMs);
    }

    // Writes everything in time order, as the writer meets it, then rolls and prunes as the
    // writer would by now with the default 90 days of raw rows.
    void WriteTo(SqliteStore& store) const {
        std::vector<std::pair<TimeMs, QueuedRecord>> rows;
        const auto add = [&rows](const std::shared_ptr<const SourceKey>& source, TimeMs time,
                                 Record record) {
            rows.emplace_back(time, Queued(source, std::move(record)));
        };
        int i = 0;
        const auto replies = [&](TimeMs from, TimeMs to) {
            for (TimeMs t = from; t < to; t += 2000, ++i) {
                if (t >= silentFrom && t < silentTo) {
                    continue;
                }
                add(a, t, Measurement(t, i));
                if (i % 3 == 0) {  // each group's cells every six seconds
                    add(a, t + 300, Cells(t + 300, 1, i));
                    add(a, t + 600, Cells(t + 600, 2, i));
                }
                if (i % 600 == 0) {
                    StatusRecord status;
                    status.time = t + 900;
                    status.stateBytes.fill(static_cast<std::uint8_t>(i % 7));
                    add(a, status.time, status);
                }
                if (i % 97 == 0) {
                    add(a, t + 1100, RejectedReply{t + 1100});
                }
            }
        };
        replies(old95, old95 + 10 * kMinuteMs);
        replies(old40, old40 + 20 * kMinuteMs);
        replies(start, end);
        // The second monitor: the last hour, a reply every four seconds.
        for (TimeMs t = end - kHourMs + 1000; t < end; t += 4000, ++i) {
            MeasurementRecord m = Measurement(t, i);
            m.registers[8] = static_cast<std::uint16_t>(240 + i % 9);
            add(b, t, m);
            if (i % 30 == 0) {
                add(b, t + 500, Cells(t + 500, 1, i + 3));
            }
        }
        const auto event = [&](const std::shared_ptr<const SourceKey>& source, TimeMs t,
                               EventKind kind, const char* detail) {
            add(source, t, EventRecord{t, kind, QString::fromUtf8(detail)});
        };
        const auto command = [&](const std::shared_ptr<const SourceKey>& source, TimeMs t,
                                 CommandKind kind, const char* detail, const char* user,
                                 QByteArray frame) {
            add(source, t,
                OperationRecord{t, kind, QString::fromUtf8(detail), QString::fromUtf8(user),
                                std::move(frame)});
        };
        event(a, old95 + 1000, EventKind::kAlarmRaised, "一段控母过压");
        event(a, old95 + kMinuteMs, EventKind::kAlarmCleared, "一段控母过压");
        command(a, old40 + 5 * kMinuteMs, CommandKind::kSetPoint, "浮充电压 235 V", "",
                QByteArray::fromHex("0106001000EB0000"));
        command(a, start - kMinuteMs, CommandKind::kStart, "lumacor 启动", "", {});
        event(a, start + 10 * kMinuteMs, EventKind::kAlarmRaised, "一段控母过压");
        event(a, start + 20 * kMinuteMs, EventKind::kAlarmCleared, "一段控母过压");
        command(a, start + 30 * kMinuteMs, CommandKind::kSetPoint, "均充电压 245 V", "",
                QByteArray::fromHex("0106001100F5D9F1"));
        command(a, start + 40 * kMinuteMs, CommandKind::kRemoteControl, "3#模块 关机", "",
                QByteArray::fromHex("0105000300004C0A"));
        command(a, start + 45 * kMinuteMs, CommandKind::kAcknowledge, "告警确认", "张工", {});
        command(a, start + 50 * kMinuteMs, CommandKind::kSettings, "地址 1→2, \"备用\"", "", {});
        command(b, start + kHourMs, CommandKind::kStart, "lumacor 启动", "", {});
        // Text that a database might take for syntax: quotes, a backslash, LIKE's wildcards.
        event(b, start + 65 * kMinuteMs, EventKind::kAlarmRaised, "电池欠压 50%_'\\");
        event(a, tie, EventKind::kAcLineState, "一路交流 备用→工作");
        event(b, tie, EventKind::kChargeState, "一段 浮充→均充");
        event(a, silentFrom, EventKind::kCommLost, "测量数据");
        event(a, silentTo + 2000, EventKind::kCommRestored, "测量数据");
        event(a, start + 160 * kMinuteMs, EventKind::kAlarmRaised, "3#模块故障");
        event(b, start + 170 * kMinuteMs, EventKind::kModuleOff, "2#模块");
        WriteInOrder(store, rows, 90);
    }

    // Another substation's monitor with its own file, keeping raw rows 30 days: ten minutes
    // 35 days back (left as minutes only) and twenty recent minutes; an alarm raised in the
    // same millisecond as the first panel's event, and cleared.
    std::shared_ptr<const SourceKey> c =
        std::make_shared<const SourceKey>(SourceKey{"substation-9", "/dev/ttyS1", 1});
    static constexpr int kOtherKeepDays = 30;
    void WriteOtherPanelTo(SqliteStore& store) const {
        std::vector<std::pair<TimeMs, QueuedRecord>> rows;
        const auto add = [&rows, this](TimeMs time, Record record) {
            rows.emplace_back(time, Queued(c, std::move(record)));
        };
        int i = 0;
        for (const auto& [from, to] : {std::pair{old35, old35 + 10 * kMinuteMs},
                                       std::pair{end - 50 * kMinuteMs, end - 30 * kMinuteMs}}) {
            for (TimeMs t = from; t < to; t += 2000, ++i) {
                add(t, Measurement(t, 2 * i));
                if (i % 3 == 0) {
                    add(t + 300, Cells(t + 300, 1, i));
                }
            }
        }
        const TimeMs started = end - 51 * kMinuteMs;
        add(started,
            OperationRecord{started, CommandKind::kStart, QStringLiteral("lumacor 启动"), {}, {}});
        add(tie, EventRecord{tie, EventKind::kAlarmRaised, QStringLiteral("直流接地")});
        const TimeMs cleared = end - 35 * kMinuteMs;
        add(cleared, EventRecord{cleared, EventKind::kAlarmCleared, QStringLiteral("直流接地")});
        WriteInOrder(store, rows, kOtherKeepDays);
    }

  private:
    // Field by field, as the recorder does: GCC's sanitizer build takes a braced copy of the
    // variant for uninitialised.
    static QueuedRecord Queued(std::shared_ptr<const SourceKey> source, Record record) {
        QueuedRecord queued;
        queued.source = std::move(source);
        queued.record = std::move(record);
        return queued;
    }
    void WriteInOrder(SqliteStore& store, std::vector<std::pair<TimeMs, QueuedRecord>>& rows,
                      int keepDays) const {
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<QueuedRecord> batch;
        for (auto& row : rows) {
            batch.push_back(std::move(row.second));
            if (batch.size() == 2000) {
                Write(store, batch);
            }
        }
        Write(store, batch);
        Retention(store.Database(), keepDays).RunToEnd(now);
    }

    static MeasurementRecord Measurement(TimeMs t, int i) {
        MeasurementRecord m;
        m.time = t;
        for (std::size_t r = 0; r < m.registers.size(); ++r) {
            m.registers[r] = static_cast<std::uint16_t>(220 + r + (i + 3 * r) % 13);
        }
        m.registers[8] = static_cast<std::uint16_t>(230 + (i * 7) % 23);  // closing bus, V
        // Battery current in tenths, sign and magnitude: charging, now and then discharging.
        m.registers[6] = static_cast<std::uint16_t>((i % 3 == 0 ? 0x8000 : 0) | (i % 50));
        m.registers[10] = static_cast<std::uint16_t>(i % 100);  // control bus, tenths of A
        m.registers[16] = static_cast<std::uint16_t>(25 + i % 5);
        return m;
    }
    static CellsRecord Cells(TimeMs t, int group, int i) {
        CellsRecord cells;
        cells.time = t;
        cells.group = group;
        cells.cellCount = 18;
        for (std::size_t c = 0; c < cells.cells.size(); ++c) {
            cells.cells[c] = static_cast<std::uint8_t>(21 + (i + c) % 3);
        }
        cells.cells[4] = static_cast<std::uint8_t>(18 + i % 2);  // the weak one
        cells.cells[9] = 25;
        return cells;
    }
    static void Write(SqliteStore& store, std::vector<QueuedRecord>& batch) {
        if (const auto error = store.Write(batch)) {
            qFatal("cannot write the record: %s", qPrintable(error->text));
        }
        batch.clear();
    }
};

}  // namespace lumacor::history::test
