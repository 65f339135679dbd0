#include <QApplication>
#include <QDateTime>
#include <QTest>

#include "records/time_ticks.h"
#include "records/trend_chart.h"

// The trend's time axis ticks at round local times, each label saying what it marks; never
// two labels for one day, never a day left out between two daily ones.

using namespace lumacor;

namespace {

qint64 Local(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

}  // namespace

class TestTimeTicks : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        // India: local hours are half an hour off UTC's, so UTC-aligned ticks would show.
        QCOMPARE(QDateTime::fromMSecsSinceEpoch(Local("2027-01-03T00:00:00")).offsetFromUtc(),
                 19'800);
    }

    void roundTimes_data() {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<int>("room");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<qint64>("first");
        QTest::newRow("a minute: every 10 s")
            << Local("2027-01-03T05:28:28") << Local("2027-01-03T05:29:28") << 7
            << QStringList{"05:28:30", "05:28:40", "05:28:50", "05:29:00", "05:29:10", "05:29:20"}
            << Local("2027-01-03T05:28:30");
        // Used to be seven equal ticks: 05:28:28, 05:30:08 …
        QTest::newRow("10 minutes: every 2 min")
            << Local("2027-01-03T05:28:28") << Local("2027-01-03T05:38:28") << 7
            << QStringList{"05:30", "05:32", "05:34", "05:36", "05:38"}
            << Local("2027-01-03T05:30:00");
        QTest::newRow("a day: every 3 h, the date at midnight")
            << Local("2027-01-03T05:38:00") << Local("2027-01-04T05:38:00") << 9
            << QStringList{"06:00", "09:00", "12:00", "15:00", "18:00", "21:00", "1月4日", "03:00"}
            << Local("2027-01-03T06:00:00");
        // Used to label up to 22 h away from the date shown, and to skip 12-30.
        QTest::newRow("a week over the new year: every midnight")
            << Local("2026-12-28T06:00:00") << Local("2027-01-04T06:00:00") << 9
            << QStringList{"12月29日", "12月30日", "12月31日", "1月1日",
                           "1月2日",   "1月3日",   "1月4日"}
            << Local("2026-12-29T00:00:00");
        QTest::newRow("30 days: every fifth day, the 1st kept clear")
            << Local("2026-12-04T00:00:01") << Local("2027-01-03T00:00:00") << 8
            << QStringList{"12月6日", "12月11日", "12月16日", "12月21日", "12月26日", "1月1日"}
            << Local("2026-12-06T00:00:00");
        // Used to step 61 days from any day.
        QTest::newRow("a year: the 1st of every other month")
            << Local("2026-01-03T00:00:00") << Local("2027-01-03T00:00:00") << 8
            << QStringList{"2026年3月", "5月", "7月", "9月", "11月", "2027年1月"}
            << Local("2026-03-01T00:00:00");
    }
    void roundTimes() {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(int, room);
        QFETCH(QStringList, labels);
        QFETCH(qint64, first);
        const std::vector<TimeTick> ticks = TimeTicks(from, to, room);
        QStringList got;
        for (const TimeTick& tick : ticks) {
            got << tick.label;
            QVERIFY(tick.timeMs >= from && tick.timeMs <= to);
        }
        QCOMPARE(got, labels);
        QCOMPARE(ticks.front().timeMs, first);
        // Evenly stepped in local time (a midnight stands for 00:00).
        for (std::size_t i = 2; i < ticks.size() && ticks.size() > 2; ++i) {
            if (ticks[i].label.contains(QLatin1Char(':'))) {
                QCOMPARE(ticks[i].timeMs - ticks[i - 1].timeMs, ticks[1].timeMs - ticks[0].timeMs);
            }
        }
    }

    // The chart puts those ticks on its axis, as many as its width has room for.
    void chartUsesRoundTicks() {
        TrendChart chart;
        chart.resize(900, 400);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        chart.SetTimeRange(Local("2027-01-03T05:28:28"), Local("2027-01-03T05:38:28"));
        QVERIFY(!chart.TimeTicksShown().empty());
        for (const TimeTick& tick : chart.TimeTicksShown()) {
            QCOMPARE(tick.timeMs % 60'000, 0);  // whole minutes (India: 30 min off, not 30 s)
        }
        const std::size_t wide = chart.TimeTicksShown().size();

        chart.resize(400, 400);
        QTRY_VERIFY(chart.TimeTicksShown().size() < wide);
    }
};

int main(int argc, char** argv) {
    qputenv("TZ", "Asia/Kolkata");
    QApplication application(argc, argv);
    TestTimeTicks test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_time_ticks.moc"
