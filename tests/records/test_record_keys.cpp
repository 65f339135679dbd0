#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include "record_fixture.h"
#include "records/cell_bars.h"
#include "records/cell_chart_window.h"
#include "records/event_log_window.h"
#include "records/record_access.h"
#include "records/trend_chart.h"
#include "records/trend_window.h"

// The record windows without a mouse and to assistive technology: Tab goes from control to
// control (a table or a date field is one stop), Ctrl+F finds, Esc closes, the charts take
// their keys; each window is a frame, each control has a name, the charts say what they show.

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

// The event list (the other table is the active conditions').
QTableView* EventTable(const QWidget& window) {
    for (QTableView* table : window.findChildren<QTableView*>()) {
        if (qobject_cast<QTableWidget*>(table) == nullptr) {
            return table;
        }
    }
    return nullptr;
}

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
        EventLogWindow window(record.Access());
        QVERIFY(ShowActive(window));
        QTableView* table = EventTable(window);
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
        EventLogWindow window(record.Access());
        QVERIFY(ShowActive(window));
        QTableView* table = EventTable(window);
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
        TrendWindow window(record.Access());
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
        TrendWindow window(record.Access());
        QVERIFY(ShowActive(window));
        window.ShowRange(record.start - 5 * kHour, record.start - 4 * kHour);
        auto* chart = window.findChild<TrendChart*>();
        chart->setFocus();
        QTest::keyClick(chart, Qt::Key_Home);
        // The hour the window opened on, up to the record's last reply (two seconds before its
        // end) and not past the second after it.
        QCOMPARE(window.Shown().toMs - window.Shown().fromMs, kHour);
        QVERIFY(window.Shown().toMs > record.end - 2000);
        QVERIFY(window.Shown().toMs <= record.end - 1000);
        QTest::keyClick(chart, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    void cellChartKeys() {
        KeysRecord record;
        CellChartWindow window(record.Access());
        QVERIFY(ShowActive(window));
        auto* bars = window.findChild<CellBars*>();
        QCOMPARE(QApplication::focusWidget(), bars);
        QSignalSpy trend(&window, &CellChartWindow::cellTrendRequested);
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

    // Each window used to report the role "client" (AT-SPI: filler).
    void windowsAreFrames_data() {
        QTest::addColumn<int>("window");
        QTest::newRow("trend") << 0;
        QTest::newRow("event log") << 1;
        QTest::newRow("cell chart") << 2;
    }
    void windowsAreFrames() {
        QFETCH(int, window);
        KeysRecord record;
        std::unique_ptr<QWidget> shown;
        if (window == 0) {
            shown = std::make_unique<TrendWindow>(record.Access());
        } else if (window == 1) {
            shown = std::make_unique<EventLogWindow>(record.Access());
        } else {
            shown = std::make_unique<CellChartWindow>(record.Access());
        }
        shown->show();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(shown.get());
        QVERIFY(face != nullptr);
        QCOMPARE(face->role(), QAccessible::Window);
        QCOMPARE(face->text(QAccessible::Name), shown->windowTitle());
    }

    void controlsHaveNames() {
        KeysRecord record;
        TrendWindow trends(record.Access());
        EventLogWindow log(record.Access());
        CellChartWindow cells(record.Access());
        const auto edits = trends.findChildren<QDateTimeEdit*>();
        QCOMPARE(edits.size(), 2);
        const QList<QPair<QWidget*, QString>> named{
            {edits[0], QStringLiteral("从")},
            {edits[1], QStringLiteral("到")},
            {trends.findChild<TrendChart*>(), QStringLiteral("历史曲线图")},
            {trends.findChild<QTreeWidget*>(), QStringLiteral("显示的数值")},
            {log.findChild<QLineEdit*>(), QStringLiteral("查找内容")},
            {EventTable(log), QStringLiteral("事件列表")},
            {log.findChild<QTableWidget*>(), QStringLiteral("现在仍在的告警和中断")},
            {cells.findChild<CellBars*>(), QStringLiteral("单体电压柱状图")},
        };
        for (const auto& [widget, name] : named) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(face != nullptr);
            QCOMPARE(face->text(QAccessible::Name), name);
        }
        // A drop-down list's name is its current entry on Linux; the label that names it is
        // given as its "labelled by" relation, which is what a screen reader reads first.
        QStringList comboNames;
        for (QComboBox* combo : log.findChildren<QComboBox*>()) {
            const auto labels =
                QAccessible::queryAccessibleInterface(combo)->relations(QAccessible::Label);
            QCOMPARE(labels.size(), 1);
            comboNames << labels.first().first->text(QAccessible::Name);
        }
        comboNames.sort();
        QCOMPARE(comboNames, (QStringList{QStringLiteral("类别"), QStringLiteral("面板")}));
    }

    // The charts' descriptions say what a sighted operator reads off them.
    void chartsDescribeWhatTheyShow() {
        KeysRecord record;
        TrendWindow trends(record.Access());
        trends.ChooseSeries({SeriesKey::Measurement(8), SeriesKey::Measurement(3)});
        trends.ShowRange(record.start, record.end);
        const QString description =
            QAccessible::queryAccessibleInterface(trends.findChild<TrendChart*>())
                ->text(QAccessible::Description);
        QVERIFY2(
            description.contains(QStringLiteral("一段 合母电压：最小 240，平均 240，最大 240 伏")),
            qPrintable(description));
        QVERIFY2(
            description.contains(QStringLiteral("二路A相电压：最小 220，平均 220，最大 220 伏")),
            qPrintable(description));
        trends.ShowRange(record.start - 3 * kHour, record.start - 2 * kHour);
        QVERIFY(QAccessible::queryAccessibleInterface(trends.findChild<TrendChart*>())
                    ->text(QAccessible::Description)
                    .contains(QStringLiteral("一段 合母电压：无数据")));

        CellChartWindow cells(record.Access());
        const QString bars = QAccessible::queryAccessibleInterface(cells.findChild<CellBars*>())
                                 ->text(QAccessible::Description);
        QVERIFY2(bars.contains(QStringLiteral("18 节，平均 2.20 伏")), qPrintable(bars));
    }

    // The date fields took a Tab press for each of their six parts.
    void dateFieldIsOneTabStop() {
        KeysRecord record;
        TrendWindow window(record.Access());
        QVERIFY(ShowActive(window));
        const auto edits = window.findChildren<QDateTimeEdit*>();
        edits[0]->setFocus();
        QCOMPARE(QApplication::focusWidget(), edits[0]);
        QTest::keyClick(edits[0], Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), edits[1]);
        QTest::keyClick(edits[1], Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), edits[0]);
    }
};

QTEST_MAIN(TestRecordKeys)
#include "test_record_keys.moc"
