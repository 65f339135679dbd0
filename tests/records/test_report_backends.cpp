/*
 * Sends one report request to two stores prepared from a single history and compares the answers
 * field by field, taking the file's answer as the expected one. The shared fixture is filled in
 * initTestCase, which Qt Test runs first; if that skips or fails, no other test function runs. The
 * data rows take their dates and devices from the prepared history, so they depend on that step
 * too. A final test looks at the file's report alone, so that a comparison of alarms cannot pass
 * merely because there are none.
 */
#include <QTest>
#include <cmath>

#include "history/backends_fixture.h"
#include "history/report_query.h"

// The reports read the local SQLite file and the central PostgreSQL database alike: the same
// history, recorded into a file and forwarded to a server of the test's own, gives the same
// figures, alarms and operations from both.
using namespace lumacor;
using namespace lumacor::history;
using lumacor::history::test::PostgresServer;
using lumacor::history::test::RecordedStores;

namespace {

// The device is turned into a source by asking the same store that is then queried, so each store
// resolves the name for itself. With an empty device the source stays unset and the query picks
// the panel. QVERIFY cannot be used in a function that returns a value, hence qFatal, which ends
// the whole run.
ReportData Report(const ReadStore& store, ReportKind kind, const QDate& date,
                  const QString& device) {
    ReportRequest request{kind, date, std::nullopt};
    if (!device.isEmpty()) {
        request.source = RecordedStores::SourceOf(store, device);
    }
    QString error;
    const std::optional<ReportData> data = QueryReport(store.Database(), request, &error);
    if (!data) {
        qFatal("report of %s failed: %s", qPrintable(store.Location().Display()),
               qPrintable(error));
    }
    return *data;
}

// Minimum, maximum and count must match exactly, while the mean, a computed floating-point figure,
// may differ by less than 1e-9: 230.0 and 230.0000000001 count as equal. Two absent values are
// equal; an absent and a present one are not.
bool SameStats(const std::optional<ValueStats>& a, const std::optional<ValueStats>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || (a->min == b->min && a->max == b->max && a->count == b->count &&
                  std::abs(a->mean - b->mean) < 1e-9);
}

}  // namespace

class TestReportBackends : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        if (!PostgresServer::Installed()) {
            QSKIP("PostgreSQL 15 server binaries are not installed (Debian: postgresql)");
        }
        const QString error = s_.Prepare();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The history is dereferenced here, so initTestCase must have prepared it before the rows are
    // built.
    void reportsAlike_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QString>("device");  // empty: the panel the report picks
        QTest::addColumn<bool>("figures");    // the period has replies
        const auto& h = *s_.history;
        // The dates are local ones, reckoned in whatever zone the test runs in.
        const auto dateOf = [](qint64 t) { return QDateTime::fromMSecsSinceEpoch(t).date(); };
        const int day = static_cast<int>(ReportKind::kDay);
        const int month = static_cast<int>(ReportKind::kMonth);
        const QString a = h.a->device;
        QTest::newRow("the recent stretch's day") << day << dateOf(h.start) << a << true;
        QTest::newRow("its last day, the panel picked")
            << day << dateOf(h.end) << QString() << true;
        QTest::newRow("its month") << month << dateOf(h.start) << a << true;
        QTest::newRow("40 days back: replies kept") << day << dateOf(h.old40) << a << true;
        QTest::newRow("95 days back: minutes only") << day << dateOf(h.old95) << a << true;
        QTest::newRow("the second monitor") << day << dateOf(h.end) << h.b->device << true;
        // The panel is named, so the report must still have one, although none of its values may
        // be present.
        QTest::newRow("a day without anything")
            << day << dateOf(h.old95 - 10 * 86'400'000LL) << a << false;
    }
    void reportsAlike() {
        QFETCH(int, kind);
        QFETCH(QDate, date);
        QFETCH(QString, device);
        QFETCH(bool, figures);
        const ReportData file = Report(*s_.file, static_cast<ReportKind>(kind), date, device);
        const ReportData server = Report(*s_.server, static_cast<ReportKind>(kind), date, device);
        QVERIFY(file.panel && server.panel);
        QCOMPARE(server.panel->device, file.panel->device);
        QCOMPARE(server.panel->address, file.panel->address);
        // The loops below index the server's lists by the file's sizes, so the sizes have to be
        // compared first.
        QCOMPARE(server.parts.size(), file.parts.size());
        // Two reports without values would compare as equal; this notes whether there was a value
        // at all, to be held against the row's expectation.
        bool any = false;
        for (std::size_t p = 0; p < file.parts.size(); ++p) {
            for (std::size_t v = 0; v < file.parts[p].values.size(); ++v) {
                QVERIFY2(SameStats(file.parts[p].values[v], server.parts[p].values[v]),
                         qPrintable(QStringLiteral("part %1 value %2").arg(p).arg(v)));
                any = any || file.parts[p].values[v].has_value();
            }
        }
        QCOMPARE(any, figures);
        // Entries are compared index by index, so both stores must also give them in the same
        // order.
        QCOMPARE(server.alarms.size(), file.alarms.size());
        for (std::size_t i = 0; i < file.alarms.size(); ++i) {
            QCOMPARE(server.alarms[i].startMs, file.alarms[i].startMs);
            QCOMPARE(server.alarms[i].endMs, file.alarms[i].endMs);
            QCOMPARE(server.alarms[i].endUnknown, file.alarms[i].endUnknown);
            QCOMPARE(server.alarms[i].detail, file.alarms[i].detail);
        }
        QCOMPARE(server.operations.size(), file.operations.size());
        for (std::size_t i = 0; i < file.operations.size(); ++i) {
            QCOMPARE(server.operations[i].timeMs, file.operations[i].timeMs);
            QCOMPARE(server.operations[i].detail, file.operations[i].detail);
        }
    }

    // The recent stretch raises and clears alarms and loses communication: the day's report
    // lists them (from both stores, as above).
    void recentDayHasItsAlarms() {
        const auto& h = *s_.history;
        const ReportData file =
            Report(*s_.file, ReportKind::kDay, QDateTime::fromMSecsSinceEpoch(h.silentFrom).date(),
                   h.a->device);
        // An end time is required as well, so an outage that is still open would not satisfy this.
        QVERIFY(std::any_of(file.alarms.begin(), file.alarms.end(), [](const ReportAlarm& alarm) {
            return alarm.kind == EventKind::kCommLost && alarm.endMs.has_value();
        }));
    }

  private:
    RecordedStores s_;
};

QTEST_MAIN(TestReportBackends)
#include "test_report_backends.moc"
