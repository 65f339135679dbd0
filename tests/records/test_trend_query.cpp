/*
 * Checks how trend requests are planned and answered. One test hands store facts straight to
 * PlanTrend; the others write known records through a RecordFile, open it for reading and compare
 * the buckets from Query with what went in. Samples puts measurements on a fixed two-second grid,
 * so counts, gaps and extremes can be worked out by hand. Writing, and pruning where it is used,
 * comes before OpenForReading in each test.
 */
#include <QTest>
#include <algorithm>

#include "history/trend_query.h"
#include "record_fixture.h"

using namespace lumacor;
using namespace lumacor::history;
using lumacor::test::kDay;
using lumacor::test::kMinute;
using lumacor::test::kNow;

namespace {

constexpr qint64 kHour = 60 * kMinute;
const SeriesKey kClosingBus = SeriesKey::Measurement(8);
const SeriesKey kBatteryCurrent = SeriesKey::Measurement(6);

// Samples every two seconds over [from, to), none inside [silentFrom, silentTo).
std::vector<MeasurementRecord> Samples(qint64 from, qint64 to, qint64 silentFrom = 0,
                                       qint64 silentTo = 0) {
    std::vector<MeasurementRecord> records;
    int i = 0;
    // The index advances through the silence too, because continue still runs the loop's
    // increment: a sample's value depends on its slot, not on how many were written before it.
    for (qint64 t = from; t < to; t += 2000, ++i) {
        if (t >= silentFrom && t < silentTo) {
            continue;
        }
        // Values cycle through 225 to 235, so eleven samples in a row, 22 seconds, hold both
        // extremes.
        records.push_back(test::Measurement(t, static_cast<std::uint16_t>(225 + i % 11)));
    }
    return records;
}

// A failed query ends the run through qFatal: QVERIFY and QCOMPARE leave by a bare return, which a
// function with a result cannot use.
TrendResult Query(const QSqlDatabase& db, qint64 from, qint64 to, int columns,
                  std::vector<SeriesKey> series = {kClosingBus, kBatteryCurrent}) {
    TrendRequest request;
    request.fromMs = from;
    request.toMs = to;
    request.columns = columns;
    request.series = std::move(series);
    QString error;
    const std::optional<TrendResult> result = QueryTrend(db, request, &error);
    if (!result) {
        qFatal("trend query failed: %s", qPrintable(error));
    }
    return *result;
}

}  // namespace

class TestTrendQuery : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls this slot first, then runs planPicksTableAndBucket once for each row. The span
    // over 1000 columns gives the ideal bucket, which the aggregate sources round up to whole
    // minutes or hours.
    void planPicksTableAndBucket_data() {
        QTest::addColumn<qint64>("span");
        QTest::addColumn<bool>("olderThanRaw");
        QTest::addColumn<bool>("hours");
        QTest::addColumn<int>("source");
        QTest::addColumn<qint64>("bucket");
        const int raw = static_cast<int>(TrendSource::kRaw);
        const int minutes = static_cast<int>(TrendSource::kMinutes);
        const int hours = static_cast<int>(TrendSource::kHours);
        QTest::newRow("10 min: raw, 0.6 s") << 10 * kMinute << false << true << raw << qint64{600};
        QTest::newRow("8 h: raw, 28.8 s") << 8 * kHour << false << true << raw << qint64{28'800};
        // 86.4 s a column becomes 2 min. Raw samples cover this span as well, so its length alone
        // moves the plan to the minutes.
        QTest::newRow("24 h: minutes, 2 min") << kDay << false << true << minutes << 2 * kMinute;
        // 2592 s a column is 43.2 min. Rounding down to 43 would give 1004 buckets, more than
        // there are columns.
        QTest::newRow("30 d: minutes, 44 min")
            << 30 * kDay << false << true << minutes << 44 * kMinute;
        QTest::newRow("1 y: hours, 9 h") << 365 * kDay << false << true << hours << 9 * kHour;
        QTest::newRow("1 y without hours: minutes")
            << 365 * kDay << false << false << minutes << 526 * kMinute;
        // The ideal 0.6 s is finer than the minute table can resolve, so the bucket is one full
        // minute.
        QTest::newRow("10 min past the raw kept: minutes")
            << 10 * kMinute << true << true << minutes << kMinute;
    }
    void planPicksTableAndBucket() {
        QFETCH(qint64, span);
        QFETCH(bool, olderThanRaw);
        QFETCH(bool, hours);
        QFETCH(int, source);
        QFETCH(qint64, bucket);
        TrendRequest request;
        request.toMs = kNow;
        request.fromMs = kNow - span;
        request.columns = 1000;
        StoreFacts facts;
        // One millisecond either side of the request's start: missing just the first millisecond
        // of the span is enough to rule the raw samples out.
        facts.oldestRawMs = olderThanRaw ? request.fromMs + 1 : request.fromMs - 1;
        facts.aggregatesBeforeRaw = olderThanRaw;
        facts.hourTable = hours;
        const TrendPlan plan = PlanTrend(request, facts);
        QCOMPARE(static_cast<int>(plan.source), source);
        QCOMPARE(plan.bucketMs, bucket);
        // Never more than about one bucket a column.
        QVERIFY((request.toMs - request.fromMs) / plan.bucketMs <= request.columns);
    }

    // Ten minutes of replies with a minute of silence: every sample its own bucket, decoded as
    // the main window shows it, and the line broken exactly at the silence.
    void silenceIsAGap() {
        test::RecordFile file;
        const qint64 from = kNow - 10 * kMinute;
        const qint64 silentFrom = from + 200'000;
        const qint64 silentTo = from + 260'000;
        // At 600 ms a bucket and 2000 ms between samples, no two can share a bucket. The 300 slots
        // less 30 silent ones leave 270 samples.
        const std::vector<MeasurementRecord> written = Samples(from, kNow, silentFrom, silentTo);
        file.WriteMeasurements(written);
        const ReadStore store = file.OpenForReading();

        const TrendResult result = Query(store.Database(), from, kNow, 1000);
        QCOMPARE(result.source, TrendSource::kRaw);
        QCOMPARE(result.series.size(), std::size_t{2});
        const std::vector<TrendBucket>& bus = result.series[0].buckets;
        QCOMPARE(bus.size(), written.size());
        for (std::size_t i = 0; i < bus.size(); ++i) {
            QCOMPARE(bus[i].firstMs, written[i].time);
            QCOMPARE(bus[i].mean, double(written[i].registers[8]));
        }
        QCOMPARE(result.series[1].buckets.front().mean, -0.5);  // 0x8005: sign and magnitude

        const std::vector<std::size_t> runs = RunStarts(bus);
        QCOMPARE(runs.size(), std::size_t{2});
        // Run starts are indexes into the buckets, so the one before runs[1] is the last ahead of
        // the silence, at from + 198,000. The next falls exactly on silentTo, whose offset is a
        // multiple of the two-second step.
        QVERIFY(bus[runs[1] - 1].lastMs < silentFrom);
        QCOMPARE(bus[runs[1]].firstMs, silentTo);
    }

    // Few columns: each bucket holds the least, greatest and mean of exactly its samples.
    void bucketsHoldMinMeanMax() {
        test::RecordFile file;
        const qint64 from = kNow - kHour;
        const std::vector<MeasurementRecord> written = Samples(from, kNow);
        file.WriteMeasurements(written);
        const ReadStore store = file.OpenForReading();

        const TrendResult result = Query(store.Database(), from, kNow, 7, {kClosingBus});
        const std::vector<TrendBucket>& buckets = result.series[0].buckets;
        // Slots count from time zero, not from the start of the request, so an hour cut into
        // sevenths can touch an eighth slot.
        QVERIFY(buckets.size() <= 8);
        qint64 counted = 0;
        for (const TrendBucket& bucket : buckets) {
            double low = 1e9;
            double high = -1e9;
            double sum = 0;
            int n = 0;
            for (const MeasurementRecord& record : written) {
                if (record.time / result.bucketMs == bucket.firstMs / result.bucketMs) {
                    low = std::min(low, double(record.registers[8]));
                    high = std::max(high, double(record.registers[8]));
                    sum += record.registers[8];
                    ++n;
                }
            }
            QCOMPARE(bucket.count, qint64{n});
            QCOMPARE(bucket.min, low);
            QCOMPARE(bucket.max, high);
            QVERIFY(qAbs(bucket.mean - sum / n) < 1e-9);
            counted += bucket.count;
        }
        // An empty result would pass the loop unchecked; the total of 1800 samples rules that out.
        QCOMPARE(counted, qint64(written.size()));
        QCOMPARE(RunStarts(buckets).size(), std::size_t{1});
    }

    // Past the raw retention only aggregates are left: a span this long is answered from the
    // hours with their band, the minutes of the hour not closed yet and the raw samples after
    // the last rolled minute fill the buckets after them, each sample counted once.
    void aggregatesBeyondRetentionAndRawAfter() {
        test::RecordFile file;
        const qint64 oldFrom = kNow - 100 * kDay;
        // 900 samples from 100 days back, beyond the 90 given to Prune; the 300 recent ones lie
        // within it.
        const std::vector<MeasurementRecord> old = Samples(oldFrom, oldFrom + 30 * kMinute);
        const std::vector<MeasurementRecord> recent = Samples(kNow - 10 * kMinute, kNow);
        file.WriteMeasurements(old);
        file.WriteMeasurements(recent);
        file.Prune(kNow, 90);
        const ReadStore store = file.OpenForReading();

        const TrendResult result =
            Query(store.Database(), kNow - 101 * kDay, kNow, 1000, {kClosingBus});
        QCOMPARE(result.source, TrendSource::kHours);
        const std::vector<TrendBucket>& buckets = result.series[0].buckets;
        qint64 oldCount = 0;
        qint64 recentCount = 0;
        // The batches lie about 100 days apart, so a day before kNow separates them. A sample
        // counted from both an aggregate and the raw table would push recentCount above 300.
        for (const TrendBucket& bucket : buckets) {
            (bucket.firstMs < kNow - kDay ? oldCount : recentCount) += bucket.count;
        }
        QCOMPARE(oldCount, qint64(old.size()));
        QCOMPARE(recentCount, qint64(recent.size()));
        const TrendBucket& first = buckets.front();
        QCOMPARE(first.min, 225.0);
        QCOMPARE(first.max, 235.0);
        QVERIFY(first.mean > 225 && first.mean < 235);
        // Months without a record between them: two runs, never one line across.
        QCOMPARE(RunStarts(buckets).size(), std::size_t{2});
    }

    void cellsOverTime() {
        test::RecordFile file;
        for (int i = 0; i < 5; ++i) {
            CellsRecord cells;
            cells.time = kNow - kMinute + i * 1000;
            cells.group = 2;
            cells.cellCount = 18;
            cells.cells.fill(22);
            // Index 2 is cell 3, as SeriesKey::Cell numbers cells from 1. The value climbs from 20
            // to 24, the last read back as 2.4, while the neighbours stay at 22, so a wrong index
            // would show 2.2.
            cells.cells[2] = static_cast<std::uint8_t>(20 + i);
            file.Write(cells);
        }
        const ReadStore store = file.OpenForReading();
        const TrendResult result = Query(store.Database(), kNow - 10 * kMinute, kNow, 1000,
                                         {SeriesKey::Cell(2, 3), SeriesKey::Cell(1, 3)});
        QCOMPARE(result.series[0].buckets.size(), std::size_t{5});
        QCOMPARE(result.series[0].buckets.back().mean, 2.4);
        QVERIFY(result.series[1].buckets.empty());  // group 1 has no replies
    }
};

QTEST_GUILESS_MAIN(TestTrendQuery)
#include "test_trend_query.moc"
