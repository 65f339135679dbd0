/*
 * Tests window placement as plain arithmetic, then the width a real TrendWindow asks for. The
 * placement rows show no window: each gives a wanted frame, a minimum size and the usable screen
 * area, and FittedGeometry must return the exact rectangle. The other tests build a TrendWindow
 * over a RecordFile fixture; the last one writes its records before the window is built, shows it,
 * and then moves the chart's cursor by raising the signal itself.
 */
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>

#include "record_fixture.h"
#include "records/record_access.h"
#include "records/trend_chart.h"
#include "records/trend_window.h"
#include "records/window_fit.h"

// The record windows open within the screen and never grow past it by themselves.

using namespace lumacor;
using namespace lumacor::history;
using lumacor::test::kMinute;

class TestWindowFit : public QObject {
    Q_OBJECT

  private slots:
    void fittedGeometry_data() {
        QTest::addColumn<QRect>("wanted");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("fits already") << QRect(100, 50, 1100, 620) << QSize(900, 400)
                                      << QRect(0, 0, 1280, 984) << QRect(100, 50, 1100, 620);
        // The trend window used to open 1346 pixels wide on a 1280 screen.
        QTest::newRow("too wide for 1280") << QRect(0, 0, 1346, 620) << QSize(900, 400)
                                           << QRect(0, 0, 1280, 984) << QRect(0, 0, 1280, 620);
        // At 200 % on 1920 x 1080 it opened 2692 x 1240.
        QTest::newRow("200 %") << QRect(-386, -80, 2692, 1240) << QSize(1800, 800)
                               << QRect(0, 0, 1920, 1040) << QRect(0, 0, 1920, 1040);
        // The size already fits, so only the position changes: x becomes 1280 - 800 = 480, and y
        // rises from 0 to the area's top at 28.
        QTest::newRow("off to the right, under a top panel")
            << QRect(1000, 0, 800, 600) << QSize(400, 300) << QRect(0, 28, 1280, 996)
            << QRect(480, 28, 800, 600);
        QTest::newRow("never below its minimum where the area has room")
            << QRect(0, 0, 300, 200) << QSize(480, 260) << QRect(0, 0, 1280, 984)
            << QRect(0, 0, 480, 260);
    }
    void fittedGeometry() {
        QFETCH(QRect, wanted);
        QFETCH(QSize, minimum);
        QFETCH(QRect, available);
        QFETCH(QRect, fitted);
        QCOMPARE(FittedGeometry(wanted, minimum, available), fitted);
    }

    // Nothing in the trend window asks for more than a 1280-pixel screen has.
    void trendWindowFitsA1280Screen() {
        test::RecordFile file;
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        QVERIFY2(window.minimumSizeHint().width() <= 1240,
                 qPrintable(QString::number(window.minimumSizeHint().width())));
    }

    // A dozen values in the read-out used to widen the window to 1885 pixels.
    void readOutNeverWidensTheWindow() {
        const qint64 end = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - kMinute;
        test::RecordFile file;
        std::vector<MeasurementRecord> records;
        // One record every 2000 ms, with none at end itself.
        for (qint64 t = end - 10 * kMinute; t < end; t += 2000) {
            records.push_back(test::Measurement(t, 240));
        }
        file.WriteMeasurements(records);
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        std::vector<SeriesKey> twelve;
        for (int i = 0; i < 12; ++i) {
            twelve.push_back(SeriesKey::Measurement(i));
        }
        window.ChooseSeries(twelve);
        window.resize(1000, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.ShowRange(end - 10 * kMinute, end);
        // Measured after the range is shown and before the cursor moves, so a later difference
        // comes from the read-out alone.
        const int minimum = window.minimumSizeHint().width();
        emit window.findChild<TrendChart*>()->cursorMoved(end - 5 * kMinute);
        QApplication::processEvents();
        // Shows that the read-out really is long; with an empty one the width checks below would
        // prove nothing.
        QVERIFY(window.ReadOut(end - 5 * kMinute).count(QLatin1Char('\n')) >= 12);
        QCOMPARE(window.minimumSizeHint().width(), minimum);
        // The minimum could stay put while the window itself was resized, so both widths are
        // compared.
        QCOMPARE(window.width(), 1000);
    }
};

QTEST_MAIN(TestWindowFit)
#include "test_window_fit.moc"
