#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "record_fixture.h"
#include "records/cell_bars.h"
#include "records/cell_chart_window.h"
#include "records/event_log_window.h"
#include "records/record_access.h"
#include "records/trend_chart.h"
#include "records/trend_window.h"

// The record windows without a mouse: Tab goes from control to control (a table is one stop),
// Ctrl+F finds, Esc closes, and the charts take their keys.

using namespace lumacor;
using namespace lumacor::history;
using lumacor::test::kMinute;

namespace {

constexpr qint64 kHour = 60 * kMinute;

// An hour of replies ending ten minutes ago, an alarm, and a cell reply of group 1.
struct KeysRecord {
    qint64 end = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - 10 * kMinute;
    qint64 start = end - kHour;
    test::RecordFile file;

    KeysRecord() {
        std::vector<MeasurementRecord> records;
        for (qint64 t = start; t < end; t += 2000) {
            records.push_back(test::Measurement(t, 240));
        }
        file.WriteMeasurements(records);
        file.Write(EventRecord{start + 1000, EventKind::kAlarmRaised, QStringLiteral("模块故障")});
        CellsRecord cells;
        cells.time = start + 5000;
        cells.group = 1;
        cells.cellCount = 18;
        cells.cells.fill(22);
        file.Write(cells);
    }
    std::shared_ptr<RecordAccess> Access() const {
        return std::make_shared<RecordAccess>(file.Location());
    }
};

bool ShowActive(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

// The widgets focus visits on `presses` presses of Tab (or Shift+Tab) from where it is.
QList<QWidget*> TabWalk(QWidget& window, int presses, bool backwards = false) {
    QList<QWidget*> visited;
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                        backwards ? Qt::ShiftModifier : Qt::NoModifier);
        visited << QApplication::focusWidget();
    }
    Q_UNUSED(window);
    return visited;
}

}  // namespace

class TestRecordKeys : public QObject {
    Q_OBJECT

  private slots:
    // Tab used to move from cell to cell, so nothing past the table could be reached.
    void eventLogTabLeavesTheTable_data() {
        QTest::addColumn<bool>("backwards");
        QTest::newRow("Tab") << false;
        QTest::newRow("Shift+Tab") << true;
    }
    void eventLogTabLeavesTheTable() {
        QFETCH(bool, backwards);
        KeysRecord record;
        CEventLogDlg window(record.Access());
        QVERIFY(ShowActive(window));
        auto* table = window.findChildren<QTableView*>().first();
        table->setFocus();
        QCOMPARE(QApplication::focusWidget(), table);
        const QList<QWidget*> walk = TabWalk(window, 12, backwards);
        QVERIFY(walk.first() != table);
        // Round the window and back: every control on the way, the table once a round.
        QVERIFY(walk.contains(window.findChild<QLineEdit*>()));
        QVERIFY(std::any_of(walk.begin(), walk.end(),
                            [](QWidget* w) { return qobject_cast<QComboBox*>(w) != nullptr; }));
        for (const char* text : {"刷新", "导出CSV…"}) {
            QVERIFY2(std::any_of(walk.begin(), walk.end(),
                                 [&](QWidget* w) {
                                     auto* button = qobject_cast<QPushButton*>(w);
                                     return button && button->text() == QString::fromUtf8(text);
                                 }),
                     text);
        }
        QVERIFY(walk.contains(table));
    }

    void eventLogFindAndClose() {
        KeysRecord record;
        CEventLogDlg window(record.Access());
        QVERIFY(ShowActive(window));
        auto* table = window.findChildren<QTableView*>().first();
        table->setFocus();
        auto* search = window.findChild<QLineEdit*>();
        search->setText(QStringLiteral("模块"));
        QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), search);
        QCOMPARE(search->selectedText(), QStringLiteral("模块"));  // typing replaces it
        QTest::keyClick(search, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    // Left and Right pan a tenth, + and - zoom about the middle, Home goes back to the span
    // chosen last at the record's end.
    void trendChartKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<qint64>("from");  // from the shown range [start, start + hour)
        QTest::addColumn<qint64>("span");
        QTest::newRow("Left") << int(Qt::Key_Left) << -kHour / 10 << kHour;
        QTest::newRow("Right") << int(Qt::Key_Right) << kHour / 10 << kHour;
        QTest::newRow("+") << int(Qt::Key_Plus) << kHour / 10 << kHour * 4 / 5;
        QTest::newRow("=") << int(Qt::Key_Equal) << kHour / 10 << kHour * 4 / 5;
        QTest::newRow("-") << int(Qt::Key_Minus) << -kHour / 8 << kHour * 5 / 4;
    }
    void trendChartKeys() {
        QFETCH(int, key);
        QFETCH(qint64, from);
        QFETCH(qint64, span);
        KeysRecord record;
        CTrendDlg window(record.Access());
        QVERIFY(ShowActive(window));
        window.ShowRange(record.start, record.start + kHour);
        auto* chart = window.findChild<TrendChart*>();
        chart->setFocus();
        QTest::keyClick(chart, static_cast<Qt::Key>(key));
        QCOMPARE(window.Shown().fromMs, record.start + from);
        QCOMPARE(window.Shown().toMs - window.Shown().fromMs, span);
    }

    void trendHomeAndClose() {
        KeysRecord record;
        CTrendDlg window(record.Access());
        QVERIFY(ShowActive(window));
        window.ShowRange(record.start - 5 * kHour, record.start - 4 * kHour);
        auto* chart = window.findChild<TrendChart*>();
        chart->setFocus();
        QTest::keyClick(chart, Qt::Key_Home);
        // The hour the window opened on, up to the record's end (and the present).
        QCOMPARE(window.Shown().toMs - window.Shown().fromMs, kHour);
        QVERIFY(window.Shown().toMs > record.end);
        QTest::keyClick(chart, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    void cellChartKeys() {
        KeysRecord record;
        CCellChartDlg window(record.Access());
        QVERIFY(ShowActive(window));
        auto* bars = window.findChild<CellBars*>();
        QCOMPARE(QApplication::focusWidget(), bars);
        QSignalSpy trend(&window, &CCellChartDlg::cellTrendRequested);
        QCOMPARE(bars->CurrentCell(), 1);
        QTest::keyClick(bars, Qt::Key_Left);  // stays on the first
        QCOMPARE(bars->CurrentCell(), 1);
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(bars, Qt::Key_Right);
        }
        QCOMPARE(bars->CurrentCell(), 5);
        QTest::keyClick(bars, Qt::Key_Return);
        QCOMPARE(trend.count(), 1);
        QCOMPARE(trend.at(0).at(0).toInt(), 1);
        QCOMPARE(trend.at(0).at(1).toInt(), 5);
        QTest::keyClick(bars, Qt::Key_End);
        QCOMPARE(bars->CurrentCell(), 18);
        QTest::keyClick(bars, Qt::Key_Right);  // stays on the last
        QCOMPARE(bars->CurrentCell(), 18);
        QTest::keyClick(bars, Qt::Key_Home);
        QCOMPARE(bars->CurrentCell(), 1);
        QTest::keyClick(bars, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }
};

QTEST_MAIN(TestRecordKeys)
#include "test_record_keys.moc"
