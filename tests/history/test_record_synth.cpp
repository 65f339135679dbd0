#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include "bench/record_synth.h"
#include "store_fixture.h"

using lumacor::bench::SynthesisedYear;
using lumacor::history::test::Peek;

// The benchmarks' synthesised year: whatever minute it ends at, it holds the alarms its
// description promises (one raised and cleared every six hours), so that the event queries
// they measure have rows to find.
class TestRecordSynth : public QObject {
    Q_OBJECT

  private slots:
    void alarmsWhateverTheStartMinute_data();
    void alarmsWhateverTheStartMinute();
};

void TestRecordSynth::alarmsWhateverTheStartMinute_data() {
    QTest::addColumn<qint64>("nowMs");
    constexpr qint64 kSixHours = 6 * 3'600'000;  // 2026-03-01 00:00 UTC is a multiple of it
    constexpr qint64 kMidnight = 1772323200000;
    QTest::newRow("on a six-hour mark") << kMidnight;
    QTest::newRow("seven past the hour") << kMidnight + 7 * 60'000;
    QTest::newRow("a minute before the mark") << kMidnight + kSixHours - 60'000;
}

void TestRecordSynth::alarmsWhateverTheStartMinute() {
    QFETCH(qint64, nowMs);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("year.sqlite"));
    SynthesisedYear made;
    QString error;
    // Without the rollup, which the alarms do not depend on and which takes most of the time.
    QVERIFY2(lumacor::bench::SynthesiseYear(path, nowMs, 1, {false}, &made, &error),
             qPrintable(error));
    const Peek peek(path);
    // 365 days of four alarms a day, each raised (kind 1) and cleared (kind 2).
    QCOMPARE(peek.Value("SELECT count(*) FROM event WHERE kind = 1").toInt(), 365 * 4);
    QCOMPARE(peek.Value("SELECT count(*) FROM event WHERE kind = 2").toInt(), 365 * 4);
}

QTEST_GUILESS_MAIN(TestRecordSynth)
#include "test_record_synth.moc"
