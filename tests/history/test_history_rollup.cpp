// The rollup of raw replies into minute and hour rows as each closes, and what pruning and an
// older file make of it.
#include <QBuffer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "history/csv_export.h"
#include "history/history_schema.h"
#include "history/retention.h"
#include "history/rollup.h"
#include "history/sqlite_store.h"
#include "records/record_fixture.h"

using namespace lumacor;
using namespace lumacor::history;
using test::kDay;
using test::kMinute;
using test::kNow;

namespace {

constexpr TimeMs kHour = 3'600'000;
// An hour start, so that the fixture's hours are whole.
constexpr TimeMs kH0 = kNow / kHour * kHour - 10 * kHour;

// The rows of a query, their columns joined by spaces.
QStringList Rows(const QSqlDatabase& db, const QString& sql) {
    QSqlQuery query(db);
    QStringList rows;
    if (!query.exec(sql)) {
        rows << QStringLiteral("error: ") + sql;
        return rows;
    }
    while (query.next()) {
        QStringList columns;
        for (int i = 0; i < query.record().count(); ++i) {
            columns << query.value(i).toString();
        }
        rows << columns.join(QLatin1Char(' '));
    }
    return rows;
}

// "t-offset n min mean max" of the closing-bus voltage in a table, times relative to `base`.
QStringList Aggregates(const QSqlDatabase& db, const char* table, TimeMs base) {
    return Rows(db, QStringLiteral("SELECT t - %1, n, s1_closing_bus_v_min, s1_closing_bus_v_mean, "
                                   "s1_closing_bus_v_max FROM %2 ORDER BY t")
                        .arg(base)
                        .arg(QLatin1String(table)));
}

// Everything the aggregates hold, to compare whole tables.
QStringList AllAggregates(const QSqlDatabase& db, TimeMs before) {
    QStringList all;
    for (const char* table : {"minute", "hour", "cells_minute"}) {
        all << Rows(db, QStringLiteral("SELECT '%1', * FROM %1 WHERE t < %2 ORDER BY source, t")
                            .arg(QLatin1String(table))
                            .arg(before));
    }
    return all;
}

// Replies every `stepMs` from `from` to `to` (exclusive), the closing bus wandering 2300..2339.
std::vector<MeasurementRecord> Replies(TimeMs from, TimeMs to, TimeMs stepMs) {
    std::vector<MeasurementRecord> replies;
    for (TimeMs t = from; t < to; t += stepMs) {
        replies.push_back(
            test::Measurement(t, static_cast<std::uint16_t>(2300 + (t / stepMs) % 40)));
    }
    return replies;
}

CellsRecord Cells(TimeMs time, std::uint8_t volts) {
    CellsRecord cells;
    cells.time = time;
    cells.group = 1;
    cells.cellCount = 18;
    cells.cells.fill(volts);
    return cells;
}

}  // namespace

class TestHistoryRollup : public QObject {
    Q_OBJECT

  private slots:
    // A minute becomes a row once the clock (or the newest reply) is the grace past its end.
    void minuteRolledAsItCloses_data() {
        QTest::addColumn<QList<qint64>>("replies");  // offsets from kH0, values 2300 + index
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QStringList>("minutes");
        const QList<qint64> three{0, 1000, 2000};
        QTest::newRow("open minute stays raw") << three << qint64{30000} << QStringList{};
        QTest::newRow("within the grace still open") << three << qint64{64999} << QStringList{};
        QTest::newRow("closed past the grace")
            << three << qint64{65000} << QStringList{"0 3 2300 2301 2302"};
        QTest::newRow("next minute's reply, within the grace")
            << QList<qint64>{0, 1000, 61000} << qint64{61000} << QStringList{};
        QTest::newRow("two closed, the third open")
            << QList<qint64>{0, 59999, 60000, 125000} << qint64{126000}
            << QStringList{"0 2 2300 2301 2301", "60000 1 2302 2302 2302"};
        QTest::newRow("a quiet minute makes no row")
            << QList<qint64>{0, 120000} << qint64{190000}
            << QStringList{"0 1 2300 2300 2300", "120000 1 2301 2301 2301"};
    }
    void minuteRolledAsItCloses() {
        QFETCH(QList<qint64>, replies);
        QFETCH(qint64, now);
        QFETCH(QStringList, minutes);
        test::RecordFile file;
        std::vector<MeasurementRecord> written;
        for (qsizetype i = 0; i < replies.size(); ++i) {
            written.push_back(
                test::Measurement(kH0 + replies[i], static_cast<std::uint16_t>(2300 + i)));
        }
        file.WriteMeasurements(written);
        Rollup rollup(file.Database());
        rollup.RunToEnd(kH0 + now);
        QCOMPARE(Aggregates(file.Database(), "minute", kH0), minutes);
        // The raw rows stay, within the raw retention.
        QCOMPARE(Rows(file.Database(), "SELECT count(*) FROM measurement"),
                 QStringList{QString::number(replies.size())});
    }

    // An hour row is its minutes summed once the hour's last minute is rolled; cells are rolled
    // per minute beside the values.
    void hourRolledAsItCloses() {
        test::RecordFile file;
        const std::vector<MeasurementRecord> written =
            Replies(kH0, kH0 + 2 * kHour + kMinute, 10000);
        file.WriteMeasurements(written);
        file.Write(Cells(kH0 + 500, 130), Cells(kH0 + 20500, 134));
        Rollup rollup(file.Database());
        rollup.RunToEnd(kH0 + 2 * kHour + 30000);  // the hour's first minute still open
        const QSqlDatabase db = file.Database();
        QCOMPARE(Rows(db, "SELECT count(*) FROM minute"), QStringList{"120"});
        const auto hourOf = [&](TimeMs from) {
            qint64 n = 0, sum = 0, low = 1 << 30, high = 0;
            for (const MeasurementRecord& r : written) {
                if (r.time >= from && r.time < from + kHour) {
                    ++n;
                    sum += r.registers[8];
                    low = std::min<qint64>(low, r.registers[8]);
                    high = std::max<qint64>(high, r.registers[8]);
                }
            }
            return QStringLiteral("%1 %2 %3 %4 %5")
                .arg(from - kH0)
                .arg(n)
                .arg(low)
                .arg(std::llround(double(sum) / n))
                .arg(high);
        };
        QCOMPARE(Aggregates(db, "hour", kH0), (QStringList{hourOf(kH0), hourOf(kH0 + kHour)}));
        QCOMPARE(Rows(db, "SELECT t - " + QString::number(kH0) +
                              ", n, hex(substr(volts_min, 1, 1)), hex(substr(volts_mean, 1, 1)), "
                              "hex(substr(volts_max, 1, 1)) FROM cells_minute"),
                 QStringList{"0 2 82 84 86"});
        // The next hour closes with its last minute.
        file.WriteMeasurements(
            Replies(kH0 + 2 * kHour + kMinute, kH0 + 3 * kHour + kMinute, 10000));
        rollup.RunToEnd(kH0 + 3 * kHour + kMinute);
        QCOMPARE(Rows(db, "SELECT count(*) FROM hour"), QStringList{"3"});
    }

    // The writer's look after a commit goes by the clock and the key it just wrote: a key past
    // the clock (the clock was stepped back) closes a minute the clock alone would not.
    void commitClosesTheMinuteItsKeyPasses() {
        test::RecordFile file;
        file.WriteMeasurements({test::Measurement(kH0, 2300), test::Measurement(kH0 + 1000, 2301)});
        Rollup rollup(file.Database());
        const TimeMs clock = kH0 + 30000;
        rollup.Step(clock);
        file.WriteMeasurements({test::Measurement(kH0 + 65000, 2302)});
        rollup.AfterCommit(clock, std::nullopt);
        QCOMPARE(Aggregates(file.Database(), "minute", kH0), QStringList{});
        rollup.AfterCommit(clock, kH0 + 65000);
        QCOMPARE(Aggregates(file.Database(), "minute", kH0), QStringList{"0 2 2300 2301 2301"});
    }

    // Rolling again, by the same rollup, a new one (a restart) or the pruning, changes nothing;
    // neither does the writer's after-commit look when nothing has closed.
    void rolledTwiceIsTheSame() {
        test::RecordFile file;
        file.WriteMeasurements(Replies(kH0, kH0 + 90 * kMinute, 7000));
        file.Write(Cells(kH0 + 3000, 131), Cells(kH0 + 70000, 133));
        const TimeMs now = kH0 + 90 * kMinute + 10000;
        Rollup(file.Database()).RunToEnd(now);
        const QStringList once = AllAggregates(file.Database(), now);
        QCOMPARE(Rows(file.Database(), "SELECT count(*) FROM hour"), QStringList{"1"});
        Rollup again(file.Database());
        again.RunToEnd(now);
        QVERIFY(!again.AfterCommit(now, now - 1000));
        QVERIFY(!again.Step(now));
        Retention(file.Database(), 90).RunToEnd(now);
        QCOMPARE(AllAggregates(file.Database(), now), once);
    }

    // Past the raw retention the raw rows go and the aggregates are the very rows rolled when
    // their minutes closed; the export then shows those minutes, never beside raw rows.
    void pruningKeepsWhatWasRolled() {
        test::RecordFile file;
        const TimeMs old = kH0 - 100 * kDay;
        file.WriteMeasurements(Replies(old, old + 2 * kHour, 5000));
        file.Write(Cells(old + 1000, 130), Cells(old + kHour + 1000, 135));
        Rollup(file.Database()).RunToEnd(old + 2 * kHour + kMinute);  // as they closed
        const QStringList rolled = AllAggregates(file.Database(), kNow - kDay);
        QCOMPARE(Rows(file.Database(), "SELECT count(*) FROM minute"), QStringList{"120"});

        const std::vector<MeasurementRecord> recent = Replies(kNow - 3 * kMinute, kNow, 5000);
        file.WriteMeasurements(recent);
        file.Prune(kNow, 90);
        const QSqlDatabase db = file.Database();
        QCOMPARE(Rows(db, "SELECT count(*) FROM measurement"),
                 QStringList{QString::number(recent.size())});
        QCOMPARE(Rows(db, "SELECT count(*) FROM cells"), QStringList{"0"});
        QCOMPARE(AllAggregates(db, kNow - kDay), rolled);

        // The old minutes, then each raw reply once (the recent minutes are rolled too).
        QVERIFY(!Rows(db, QStringLiteral("SELECT 1 FROM minute WHERE t >= %1").arg(kNow - kDay))
                     .isEmpty());
        const ReadStore store = file.OpenForReading();
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        QVERIFY(!ExportCsv(store, ExportKind::kValues, {}, out));
        const QList<QByteArray> lines = out.data().split('\n');
        QCOMPARE(lines.size() - 2, 120 + qsizetype(recent.size()));  // header, last empty
        QVERIFY(lines[0].contains("_min"));
    }

    // A file of the previous version (minutes only past the raw retention, no hour table):
    // opening it adds the hour table, the rollup rolls its raw minutes and back-fills its hours
    // from the minutes it had, leaving those as they were.
    void olderFileIsMigrated() {
        const TimeMs old = kH0 - 100 * kDay;
        const TimeMs now = kH0 + kHour + 2 * kMinute;
        test::RecordFile file;
        file.WriteMeasurements(Replies(old, old + kHour, 5000));
        file.WriteMeasurements(Replies(kH0, now, 5000));
        Rollup(file.Database()).RunToEnd(now);
        {
            // Make it the older file: its recent minutes unrolled, no marks, no hours.
            QSqlQuery query(file.Database());
            for (const QString& sql :
                 {QStringLiteral("DELETE FROM measurement WHERE t < %1").arg(kH0),
                  QStringLiteral("DELETE FROM minute WHERE t >= %1").arg(kH0),
                  QStringLiteral("DROP TABLE hour"),
                  QStringLiteral("DELETE FROM meta WHERE key LIKE 'rolled_%'"),
                  QStringLiteral("PRAGMA user_version=2")}) {
                QVERIFY2(query.exec(sql), qPrintable(sql));
            }
        }
        const QStringList oldMinutes = Aggregates(file.Database(), "minute", old);
        QCOMPARE(oldMinutes.size(), 60);

        SqliteStore store(file.Path());  // opened as the new program opens it
        QVERIFY(store.Open().ok);
        const QSqlDatabase db = store.Database();
        QVERIFY(db.tables().contains(QStringLiteral("hour")));
        Retention retention(db, 90);
        int steps = 0;
        while (retention.Step(now)) {
            QVERIFY(++steps < 100);
        }
        QCOMPARE(Aggregates(db, "minute", old).mid(0, 60), oldMinutes);
        QCOMPARE(Rows(db, QStringLiteral("SELECT count(*) FROM minute WHERE t >= %1").arg(kH0)),
                 QStringList{"61"});
        QCOMPARE(Rows(db, QStringLiteral("SELECT t - %1, n FROM hour ORDER BY t").arg(old)),
                 (QStringList{"0 720", QStringLiteral("%1 720").arg(kH0 - old)}));
        QCOMPARE(Rows(db, "SELECT count(*) FROM measurement"), QStringList{"744"});
        QCOMPARE(Rows(db, "PRAGMA user_version"), QStringList{QString::number(schema::kVersion)});
    }
};

QTEST_MAIN(TestHistoryRollup)
#include "test_history_rollup.moc"
