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
    // The rollup follows the clock's readings. One reply stamped a year ahead (the clock ran
    // ahead, then was put right) makes the replies after it take keys past it: they are still
    // rolled into the minutes their clock showed, the year-ahead one into its own, and how far
    // the rollup has got stays at the present. A reply of a clock stepped back into a minute
    // already rolled joins that minute's row.
    void rollupFollowsTheClocksReadings() {
        test::RecordFile file;
        constexpr TimeMs kYear = 365 * kDay;
        file.WriteMeasurements(
            {test::Measurement(kH0, 2300), test::Measurement(kH0 + 1000, 2301),
             test::Measurement(kH0 + kYear, 2399), test::Measurement(kH0 + 2000, 2302),
             test::Measurement(kH0 + 61000, 2303), test::Measurement(kH0 + 62000, 2304)});
        QCOMPARE(Rows(file.Database(), "SELECT count(*) FROM measurement WHERE clock IS NOT NULL"),
                 QStringList{"3"});  // the keys moved past the one a year ahead
        Rollup rollup(file.Database());
        const TimeMs now = kH0 + 2 * kMinute + 10000;
        rollup.Step(now);
        QCOMPARE(Aggregates(file.Database(), "minute", kH0),
                 (QStringList{"0 3 2300 2301 2302", "60000 2 2303 2304 2304",
                              QStringLiteral("%1 1 2399 2399 2399").arg(kYear)}));
        QCOMPARE(Rows(file.Database(), "SELECT value FROM meta WHERE key = 'rolled_minute'"),
                 QStringList{QString::number(kH0 + 2 * kMinute)});

        file.WriteMeasurements({test::Measurement(kH0 + 130000, 2305),  // the open minute
                                test::Measurement(kH0 + 3000, 2310)});  // the clock stepped back
        QVERIFY(!rollup.AfterCommit(now + 1000));  // nothing closed since: nothing read
        QCOMPARE(Aggregates(file.Database(), "minute", kH0).size(), 3);
        {
            // The central store had all three minutes, the year-ahead one last.
            QSqlQuery sent(file.Database());
            QVERIFY(sent.exec(
                QStringLiteral("INSERT INTO forward VALUES ('minute', %1)").arg(kH0 + kYear)));
        }
        rollup.Step(now + kMinute);
        // The minutes made and changed behind it go to the central store again.
        QCOMPARE(Rows(file.Database(), "SELECT t FROM forward WHERE tbl = 'minute'"),
                 QStringList{QString::number(kH0)});
        QCOMPARE(
            Aggregates(file.Database(), "minute", kH0),
            (QStringList{"0 4 2300 2303 2310", "60000 2 2303 2304 2304", "120000 1 2305 2305 2305",
                         QStringLiteral("%1 1 2399 2399 2399").arg(kYear)}));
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
        QVERIFY(!again.AfterCommit(now));
        QVERIFY(!again.Step(now));
        Retention(file.Database(), 90).RunToEnd(now);
        QCOMPARE(AllAggregates(file.Database(), now), once);
    }

    // The rollup keeps its statements prepared on the writer's connection. Closed and opened
    // again under it, the connection has dropped them: the step that finds so fails, and the
    // next one rolls the minute, prepared afresh, and nothing twice.
    void rollupOutlivesReopenedConnection() {
        test::RecordFile file;
        file.WriteMeasurements(Replies(kH0, kH0 + 3 * kMinute, 20000));
        Rollup rollup(file.Database());
        QVERIFY(!rollup.Step(kH0 + 2 * kMinute + 10000));
        QCOMPARE(Aggregates(file.Database(), "minute", kH0).size(), 2);

        QSqlDatabase db = file.Database();
        db.close();
        QVERIFY(db.open());
        rollup.Step(kH0 + 3 * kMinute + 10000);
        QVERIFY(!rollup.Step(kH0 + 3 * kMinute + 10000));
        QCOMPARE(Aggregates(file.Database(), "minute", kH0),
                 (QStringList{"0 3 2300 2301 2302", "60000 3 2303 2304 2305",
                              "120000 3 2306 2307 2308"}));
        QCOMPARE(Rows(file.Database(), "SELECT value FROM meta WHERE key = 'rolled_minute'"),
                 QStringList{QString::number(kH0 + 3 * kMinute)});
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
        QString error;
        QVERIFY2(ExportCsv(store, ExportKind::kValues, {}, out, &error), qPrintable(error));
        const QList<QByteArray> lines = out.data().split('\n');
        QCOMPARE(lines.size() - 2, 120 + qsizetype(recent.size()));  // header, last empty
        QVERIFY(lines[0].contains("_min"));
    }

    // Pruning gives the space back to the file system, a bounded step at a time, instead of
    // leaving the file at its largest with most pages free.
    void prunedSpaceIsGivenBack() {
        test::RecordFile file;
        const TimeMs old = kH0 - 100 * kDay;
        for (TimeMs from = old; from < old + 12 * kHour; from += kHour) {
            file.WriteMeasurements(Replies(from, from + kHour, 2000));
        }
        file.WriteMeasurements(Replies(kNow - 3 * kMinute, kNow, 2000));
        const QSqlDatabase db = file.Database();
        const int before = Rows(db, "PRAGMA page_count").value(0).toInt();
        QVERIFY2(before > 200, qPrintable(QString::number(before)));
        file.Prune(kNow, 90);
        QCOMPARE(Rows(db, "SELECT count(*) FROM measurement"), QStringList{"90"});
        QCOMPARE(Rows(db, "PRAGMA freelist_count"), QStringList{"0"});
        const int after = Rows(db, "PRAGMA page_count").value(0).toInt();
        QVERIFY2(after < before / 4,
                 qPrintable(QStringLiteral("%1 of %2 pages").arg(after).arg(before)));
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
