#include <QApplication>
#include <QDateTimeEdit>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "record_fixture.h"
#include "records/record_access.h"
#include "records/trend_chart.h"
#include "records/trend_window.h"

// The trend window's 从/到 fields show exactly the range drawn, live, after a cell's trend is
// asked for and on a record that ended long ago; its CSV export writes exactly that range.

using namespace lumacor;
using namespace lumacor::history;
using lumacor::test::kDay;
using lumacor::test::kMinute;

namespace {

// Replies every two seconds over [from, to).
void WriteReplies(test::RecordFile& file, qint64 from, qint64 to) {
    std::vector<MeasurementRecord> records;
    for (qint64 t = from; t < to; t += 2000) {
        records.push_back(test::Measurement(t, 240));
    }
    file.WriteMeasurements(records);
}

struct Fields {
    qint64 from;
    qint64 to;
};
Fields FieldsOf(const CTrendDlg& window) {
    const auto edits = window.findChildren<QDateTimeEdit*>();
    return {edits[0]->dateTime().toMSecsSinceEpoch(), edits[1]->dateTime().toMSecsSinceEpoch()};
}

// The fields, the chart's axis and the window's range are one.
bool ShowsOneRange(const CTrendDlg& window) {
    const Fields fields = FieldsOf(window);
    const TrendChart& chart = window.Chart();
    const bool same = fields.from == chart.FromMs() && fields.to == chart.ToMs() &&
                      fields.from == window.Shown().fromMs && fields.to == window.Shown().toMs;
    if (!same) {
        qWarning("fields %lld..%lld, axis %lld..%lld, shown %lld..%lld", fields.from, fields.to,
                 chart.FromMs(), chart.ToMs(), window.Shown().fromMs, window.Shown().toMs);
    }
    return same;
}

}  // namespace

class TestTrendRange : public QObject {
    Q_OBJECT

  private slots:
    // The axis runs ahead of the present while live; the fields used to stay behind it.
    void liveFieldsFollowTheAxis_data() {
        QTest::addColumn<bool>("cell");
        QTest::newRow("a span button") << false;
        QTest::newRow("a cell's trend") << true;
    }
    void liveFieldsFollowTheAxis() {
        QFETCH(bool, cell);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        test::RecordFile file;
        WriteReplies(file, now - 10 * kMinute, now);
        CTrendDlg window(std::make_shared<RecordAccess>(file.Location()));
        cell ? window.ShowCell(1, 5) : window.ShowSpan(600);
        QVERIFY(window.IsLive());
        QVERIFY(ShowsOneRange(window));
        // A reply past the axis's end moves it on.
        const qint64 later = window.Shown().toMs + 1500;
        if (cell) {
            CellsRecord cells;
            cells.time = later;
            cells.cells.fill(22);
            window.OnCellsRecorded(cells);
        } else {
            window.OnMeasurementRecorded(test::Measurement(later, 241));
        }
        QVERIFY(window.Shown().toMs > later);
        QVERIFY(ShowsOneRange(window));
    }

    // A record copied off the substation ended days ago: its presets end with it. A year
    // used to reach 18 days past the record's end.
    void presetsEndWithTheRecord_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("10 minutes") << qint64{600};
        QTest::newRow("a day") << qint64{86400};
        QTest::newRow("a year") << qint64{365 * 86400};
    }
    void presetsEndWithTheRecord() {
        QFETCH(qint64, seconds);
        const qint64 end = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - 3 * kDay;
        test::RecordFile file;
        WriteReplies(file, end - 20 * kMinute, end);
        const qint64 newest = end - 2000;
        CTrendDlg window(std::make_shared<RecordAccess>(file.Location()));
        window.ShowRecordEnd(seconds);
        QVERIFY(!window.IsLive());
        QVERIFY(ShowsOneRange(window));
        const Fields fields = FieldsOf(window);
        QVERIFY(fields.to > newest);          // the last reply is inside
        QVERIFY(fields.to <= newest + 1000);  // and nothing after the record's end
        QCOMPARE(fields.to - fields.from, seconds * 1000);
    }

    // A range chosen to the millisecond is drawn in whole seconds, as the fields show it, and
    // the export writes the replies of exactly that range.
    void exportWritesWhatIsDrawn() {
        const qint64 start = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - kDay;
        test::RecordFile file;
        WriteReplies(file, start, start + 30 * kMinute);
        CTrendDlg window(std::make_shared<RecordAccess>(file.Location()));
        window.ShowRange(start + 5 * kMinute + 1250, start + 15 * kMinute + 750);
        QVERIFY(ShowsOneRange(window));
        QCOMPARE(window.Shown().fromMs, start + 5 * kMinute + 1000);
        QCOMPARE(window.Shown().toMs, start + 15 * kMinute + 1000);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shown.csv"));
        QVERIFY(window.ExportCsv(path));
        QFile csv(path);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        QList<QByteArray> rows = csv.readAll().split('\n');
        rows.removeAll(QByteArray());
        rows.removeFirst();  // the header
        // The replies (every two seconds) from the range's first millisecond to its last one.
        QCOMPARE(rows.size(), 300);
        const QDateTime first = QDateTime::fromString(
            QString::fromUtf8(rows.first().split(',').first()), Qt::ISODateWithMs);
        const QDateTime last = QDateTime::fromString(
            QString::fromUtf8(rows.last().split(',').first()), Qt::ISODateWithMs);
        QCOMPARE(first.toMSecsSinceEpoch(), start + 5 * kMinute + 2000);
        QCOMPARE(last.toMSecsSinceEpoch(), start + 15 * kMinute);
    }
};

QTEST_MAIN(TestTrendRange)
#include "test_trend_range.moc"
