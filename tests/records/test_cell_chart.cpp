#include <QApplication>
#include <QTest>

#include "history/cell_query.h"
#include "record_fixture.h"
#include "records/cell_bars.h"
#include "records/cell_chart_window.h"
#include "records/record_access.h"

// The cell chart names and marks every cell at the highest and lowest voltage, not only the
// first of them, and writes deviations in the reply's precision, never "-0.00".

using namespace lumacor;
using namespace lumacor::history;
using Mark = CellBars::Mark;

class TestCellChart : public QObject {
    Q_OBJECT

  private slots:
    void extremesAndDeviations_data() {
        QTest::addColumn<QList<int>>("tenths");  // the cells of group 1, 18 of them
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QList<int>>("highest");  // cells (1..) marked so
        QTest::addColumn<QList<int>>("lowest");
        QTest::addColumn<QStringList>("deviations");  // of the first three cells
        QList<int> ties(18, 22);
        ties[2] = ties[4] = ties[6] = 23;
        ties[1] = ties[8] = 21;
        QTest::newRow("six cells tie")
            << ties << "最高 03节、05节、07节 2.3 伏，最低 02节、09节 2.1 伏，相差 0.2 伏"
            << QList<int>{3, 5, 7} << QList<int>{2, 9} << QStringList{"0.0", "-0.1", "+0.1"};
        QList<int> one(18, 22);
        one[9] = 24;
        one[4] = 19;
        // The mean, 2.2 less a hair, used to show its cells as "-0.00".
        QTest::newRow("one of each")
            << one << "最高 10节 2.4 伏，最低 05节 1.9 伏，相差 0.5 伏" << QList<int>{10}
            << QList<int>{5} << QStringList{"0.0", "0.0", "0.0"};
        QTest::newRow("all the same") << QList<int>(18, 22) << "各节均为 2.2 伏" << QList<int>{}
                                      << QList<int>{} << QStringList{"0.0", "0.0", "0.0"};
    }
    void extremesAndDeviations() {
        QFETCH(QList<int>, tenths);
        QFETCH(QString, summary);
        QFETCH(QList<int>, highest);
        QFETCH(QList<int>, lowest);
        QFETCH(QStringList, deviations);
        test::RecordFile file;
        CellsRecord cells;
        cells.time = QDateTime::currentMSecsSinceEpoch() - 60'000;
        cells.group = 1;
        cells.cellCount = 18;
        for (int i = 0; i < tenths.size(); ++i) {
            cells.cells[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(tenths[i]);
        }
        file.Write(cells);
        CellChartWindow window(std::make_shared<RecordAccess>(file.Location()));
        QVERIFY2(window.SummaryText().endsWith(summary), qPrintable(window.SummaryText()));
        const CellBars& bars = window.Bars();
        QList<int> high;
        QList<int> low;
        for (std::size_t i = 0; i < 18; ++i) {
            if (bars.MarkOf(i) == Mark::kHighest) {
                high << static_cast<int>(i) + 1;
            } else if (bars.MarkOf(i) == Mark::kLowest) {
                low << static_cast<int>(i) + 1;
            }
        }
        QCOMPARE(high, highest);
        QCOMPARE(low, lowest);
        QStringList got;
        for (std::size_t i = 0; i < 3; ++i) {
            got << bars.DeviationText(i);
        }
        QCOMPARE(got, deviations);
        // However long the summary, the window keeps the width it was given.
        window.resize(600, 440);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.width(), 600);
    }
};

QTEST_MAIN(TestCellChart)
#include "test_cell_chart.moc"
