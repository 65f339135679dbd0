#include <QTest>
#include <string>

#include "protocol/fault_latch.h"

using namespace lumacor;

// A fault's history as letters: "a".."z" a report of that fault, "." its passing. The
// expectation lists, per step, whether the operator hears of it ("R" a report, "-" quiet,
// "P" a passing worth telling, "_" a passing of nothing reported).
class TestFaultLatch : public QObject {
    Q_OBJECT

  private slots:
    void reportsOnceUntilItPasses_data() {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("heard");
        QTest::newRow("a lasting fault is one report") << "aaaa"
                                                       << "R---";
        QTest::newRow("after its passing it is news again") << "aa.aa"
                                                            << "R-PR-";
        QTest::newRow("a passing with nothing reported") << ".a."
                                                         << "_RP";
        QTest::newRow("another fault while one lasts") << "aabba"
                                                       << "R-R-R";
        QTest::newRow("passing twice") << "a.."
                                       << "RP_";
    }
    void reportsOnceUntilItPasses() {
        QFETCH(QString, steps);
        QFETCH(QString, heard);
        FaultLatch<std::string> latch;
        QString got;
        for (const QChar step : steps) {
            if (step == u'.') {
                got += latch.Pass() ? u'P' : u'_';
            } else {
                got += latch.Report(QString(step).toStdString()) ? u'R' : u'-';
            }
            QCOMPARE(latch.Reported(), step != u'.');
        }
        QCOMPARE(got, heard);
    }

    // Without a kind, every report while the fault lasts is the same fault.
    void plainLatch() {
        FaultLatch<> latch;
        QVERIFY(!latch.Reported());
        QVERIFY(latch.Report());
        QVERIFY(!latch.Report());
        QVERIFY(latch.Pass());
        QVERIFY(latch.Report());
    }
};

QTEST_APPLESS_MAIN(TestFaultLatch)
#include "test_fault_latch.moc"
