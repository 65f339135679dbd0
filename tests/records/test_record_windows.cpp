#include <QApplication>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include "app/command_line.h"
#include "app/monitor_dialog.h"
#include "history/event_query.h"
#include "history/history_recorder.h"
#include "platform/message_box.h"
#include "platform/resource_loading.h"
#include "platform/system_menu.h"
#include "record_fixture.h"
#include "records/cell_bars.h"
#include "records/cell_chart_window.h"
#include "records/event_log_model.h"
#include "records/event_log_window.h"
#include "records/record_access.h"
#include "records/record_windows.h"
#include "records/trend_chart.h"
#include "records/trend_window.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"
#include "windows/sim_on_com1.h"

using namespace lumacor;
using namespace lumacor::history;
using lumacor::test::kMinute;
using lumacor::test::kNow;

namespace {

const SeriesKey kClosingBus = SeriesKey::Measurement(8);

// Ten minutes up to the present, a reply every two seconds, silent for a minute in between;
// an alarm raised and cleared, one still on, a set point sent.
struct RecordedRun {
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 from = now - 10 * kMinute;
    qint64 silentFrom = from + 4 * kMinute;
    qint64 silentTo = from + 5 * kMinute;
    int samples = 0;

    // How many replies were recorded at or after `fromMs`.
    qint64 SamplesFrom(qint64 fromMs) const {
        qint64 count = 0;
        for (qint64 t = from; t < now - 2000; t += 2000) {
            count += (t < silentFrom || t >= silentTo) && t >= fromMs;
        }
        return count;
    }

    void WriteTo(test::RecordFile& file) {
        std::vector<MeasurementRecord> records;
        for (qint64 t = from; t < now - 2000; t += 2000) {
            if (t < silentFrom || t >= silentTo) {
                records.push_back(
                    test::Measurement(t, static_cast<std::uint16_t>(240 + t / 2000 % 4)));
            }
        }
        samples = static_cast<int>(records.size());
        file.WriteMeasurements(records);
        // In time order, as the writer meets them.
        file.Write(
            OperationRecord{from, CommandKind::kStart, QStringLiteral("启动"), QStringLiteral(""),
                            QByteArray()},
            EventRecord{from + 1000, EventKind::kAlarmRaised, QStringLiteral("一段控母过压")},
            EventRecord{from + 2000, EventKind::kAlarmCleared, QStringLiteral("一段控母过压")},
            EventRecord{from + 3000, EventKind::kAlarmRaised, QStringLiteral("模块故障")},
            OperationRecord{from + 4000, CommandKind::kSetPoint, QStringLiteral("均充电压 245 V"),
                            QStringLiteral(""), QByteArray("\x01\x06", 2)},
            EventRecord{silentFrom, EventKind::kCommLost, QStringLiteral("测量数据")},
            EventRecord{silentTo, EventKind::kCommRestored, QStringLiteral("测量数据")});
        CellsRecord cells;
        cells.time = from + 5000;
        cells.group = 1;
        cells.cellCount = 18;
        cells.cells.fill(22);
        cells.cells[4] = 19;
        cells.cells[9] = 24;
        file.Write(cells);
    }
};

}  // namespace

class TestRecordWindows : public QObject {
    Q_OBJECT

  private slots:
    // The band is a bar from min to max at each point; live appends and a moved last point
    // keep every bar at its own time and values.
    void bandBarsFollowTheLine() {
        TrendChart chart;
        chart.SetTimeRange(0, 100'000);
        ChartLine line;
        line.band = true;
        line.runs = {{{1'000, 5, 4, 6}, {2'000, 5, 3, 7}}, {{50'000, 2, 1, 3}, {51'000, 2, 0, 4}}};
        chart.SetLines({line});
        chart.AppendPoint(0, {52'000, 2, 1.5, 2.5}, false);
        chart.AppendPoint(0, {53'000, 2, 1, 9}, false);
        chart.ReplaceLastPoint(0, {53'000, 2, 0.5, 9.5});
        const std::vector<ChartPoint> want{{1'000, 0, 4, 6},      {2'000, 0, 3, 7},
                                           {50'000, 0, 1, 3},     {51'000, 0, 0, 4},
                                           {52'000, 0, 1.5, 2.5}, {53'000, 0, 0.5, 9.5}};
        const std::vector<ChartPoint> got = chart.BandBars(0);
        QCOMPARE(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            QCOMPARE(got[i].timeMs, want[i].timeMs);
            QCOMPARE(got[i].min, want[i].min);
            QCOMPARE(got[i].max, want[i].max);
        }
        QCOMPARE(chart.PointCount(), std::size_t{6 + 2 * 6});
    }
    // A live point repaints only the columns it changed; what is on the screen after a run of
    // them is what a full repaint draws: no stale piece of a moved bar or segment stays behind.
    void livePointsLeaveNoStalePixels_data() {
        QTest::addColumn<bool>("band");
        QTest::addColumn<int>("across");  // points across the plot, some 550 pixels wide
        QTest::addColumn<int>("appended");
        QTest::newRow("line") << false << 40 << 12;
        QTest::newRow("band, buckets of 14 pixels") << true << 40 << 12;
        QTest::newRow("band, buckets of 46 pixels") << true << 12 << 2;
        QTest::newRow("band, a bucket a pixel") << true << 560 << 12;
    }
    void livePointsLeaveNoStalePixels() {
        QFETCH(bool, band);
        QFETCH(int, across);
        QFETCH(int, appended);
        TrendChart chart;
        chart.resize(640, 360);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        const qint64 spacingMs = 2'000;
        chart.SetTimeRange(0, across * spacingMs);
        ChartLine line;
        line.color = Qt::darkBlue;
        line.band = band;
        // Wide enough that the points below keep within the value axis.
        line.runs = {{{0, 20, 10, 30}, {spacingMs, 20, 10, 30}}};
        qint64 t = spacingMs;
        while (t < across * spacingMs / 3) {
            t += spacingMs;
            line.runs.back().push_back({t, 20 + static_cast<double>(t % 3), 15, 25});
        }
        chart.SetLines({line});
        QApplication::processEvents();
        const auto settle = [] {
            QApplication::processEvents();
            QApplication::processEvents();
        };
        for (int i = 0; i < appended; ++i) {
            t += spacingMs;
            const double wander = i % 4;
            chart.AppendPoint(0, {t, 18 + wander, 12, 26 - wander}, false);
            settle();
            // The bucket takes more samples: its mean, band and middle move.
            chart.ReplaceLastPoint(0, {t + spacingMs / 3, 24 - wander, 11, 28});
            settle();
        }
        // A gap, a dot, the dot turned into a line, and a point closer than the one before.
        chart.AppendPoint(0, {t + 3 * spacingMs, 22, 22, 22}, true);
        settle();
        chart.AppendPoint(0, {t + 5 * spacingMs, 19, 16, 21}, false);
        settle();
        chart.AppendPoint(0, {t + 5 * spacingMs + spacingMs / 4, 21, 14, 27}, false);
        settle();

        QScreen* screen = chart.screen();
        const QImage shown = screen->grabWindow(chart.winId()).toImage();
        chart.findChild<QGraphicsView*>()->viewport()->repaint();
        const QImage full = screen->grabWindow(chart.winId()).toImage();
        QVERIFY(!full.isNull());
        QCOMPARE(shown, full);
    }

    void initTestCase() { platform::RegisterStrings(StringTableEntries()); }

    // What the record holds shows in the trend window's data: the values, decoded, with a gap
    // where the unit was silent; the cursor reads them out and says nothing in the gap.
    void trendShowsRecordWithGap() {
        test::RecordFile file;
        RecordedRun run;
        run.WriteTo(file);
        RecordWindows windows(file.Location(), nullptr);
        TrendWindow* trends = windows.ShowTrends();
        trends->ChooseSeries({kClosingBus});
        trends->ShowSpan(600);
        QVERIFY(trends->IsLive());

        const TrendResult& shown = trends->Shown();
        QCOMPARE(shown.series.size(), std::size_t{1});
        const std::vector<TrendBucket>& buckets = shown.series[0].buckets;
        // The axis leads the present, so the oldest replies of the ten minutes lie before it.
        const qint64 inRange = run.SamplesFrom(shown.fromMs);
        qint64 counted = 0;
        for (const TrendBucket& bucket : buckets) {
            counted += bucket.count;
            QVERIFY(bucket.min >= 240 && bucket.max <= 243);
            QVERIFY(bucket.lastMs < run.silentFrom || bucket.firstMs >= run.silentTo);
        }
        QVERIFY2(counted >= inRange - 1, qPrintable(QString("%1 of %2").arg(counted).arg(inRange)));
        const std::vector<std::size_t> runs = RunStarts(buckets);
        QCOMPARE(runs.size(), std::size_t{2});
        QVERIFY(trends->Chart().PointCount() > 0);
        QVERIFY(trends->Chart().PointCount() <=
                3 * static_cast<std::size_t>(trends->Chart().PlotWidth()));

        const QString inGap = trends->ReadOut(run.silentFrom + 30'000);
        QVERIFY2(inGap.contains(QStringLiteral("一段 合母电压：—")), qPrintable(inGap));
        const QString atSample = trends->ReadOut(run.from + 60'000);
        QVERIFY2(atSample.contains(QStringLiteral(" 伏")), qPrintable(atSample));

        // Exports of the range shown: the value shown, a row a reply.
        QTemporaryDir dir;
        const QString png = dir.filePath(QStringLiteral("trend.png"));
        QVERIFY(trends->ExportPng(png));
        QVERIFY(!QImage(png).isNull());
        const QString csv = dir.filePath(QStringLiteral("values.csv"));
        QVERIFY(trends->ExportCsv(csv));
        QFile written(csv);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(written.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.front(), QStringLiteral("时间,一段 合母电压（伏）"));
        QVERIFY(lines.size() >= inRange);  // the header and the replies of the range shown
        QVERIFY(lines.size() <= run.samples + 1);

        // Live: a new reply is appended as it is recorded.
        const qint64 before = shown.series[0].buckets.back().lastMs;
        trends->OnMeasurementRecorded(test::Measurement(QDateTime::currentMSecsSinceEpoch(), 250));
        QVERIFY(trends->Shown().series[0].buckets.back().lastMs > before);
        QCOMPARE(trends->Shown().series[0].buckets.back().max, 250.0);
    }

    // The wheel zooms about the time under the mouse; a drag moves the range by as much time as
    // the mouse moved across the plot.
    void wheelZoomsAndDragPans() {
        test::RecordFile file;
        RecordedRun run;
        run.WriteTo(file);
        RecordWindows windows(file.Location(), nullptr);
        TrendWindow* trends = windows.ShowTrends();
        trends->resize(1100, 620);
        trends->ChooseSeries({kClosingBus});
        trends->ShowRange(run.from, run.from + 10 * kMinute);
        QApplication::processEvents();
        auto* view = trends->findChild<QGraphicsView*>();
        QVERIFY(view != nullptr);
        QWidget* viewport = view->viewport();
        const QPoint middle(viewport->width() / 2, viewport->height() / 2);
        const qint64 span = trends->Shown().toMs - trends->Shown().fromMs;

        QWheelEvent wheel(middle, viewport->mapToGlobal(middle), {}, QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        const qint64 zoomed = trends->Shown().toMs - trends->Shown().fromMs;
        QVERIFY2(qAbs(zoomed - span * 4 / 5) < 1000, qPrintable(QString::number(zoomed)));

        const qint64 fromBefore = trends->Shown().fromMs;
        QTest::mousePress(viewport, Qt::LeftButton, {}, middle);
        QTest::mouseMove(viewport, middle + QPoint(100, 0));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, middle + QPoint(100, 0));
        // Dragged to the right: earlier times come into view.
        QVERIFY(trends->Shown().fromMs < fromBefore);
        QCOMPARE(trends->Shown().toMs - trends->Shown().fromMs, zoomed);
    }

    // The event log shows both tables newest first, filters by kind and text, knows what is
    // still on, and takes live entries.
    void eventLogFiltersAndFollows() {
        test::RecordFile file;
        RecordedRun run;
        run.WriteTo(file);
        RecordWindows windows(file.Location(), nullptr);
        EventLogWindow* log = windows.ShowEventLog();
        QCOMPARE(log->Model().rowCount(), 7);
        QCOMPARE(log->Model().data(log->Model().index(0, EventLogModel::kDetail)).toString(),
                 QStringLiteral("测量数据"));

        QVERIFY(log->ChooseKind(QStringLiteral("告警")));
        QCOMPARE(log->Filter().rowCount(), 2);
        log->SetSearchText(QStringLiteral("模块"));
        QCOMPARE(log->Filter().rowCount(), 1);
        QVERIFY(log->ChooseKind(QStringLiteral("全部")));
        log->SetSearchText(QStringLiteral("245"));
        QCOMPARE(log->Filter().ShownEntries().front().detail, QStringLiteral("均充电压 245 V"));

        const std::vector<ActiveCondition> active = log->Active().Now();
        QCOMPARE(active.size(), std::size_t{1});
        QCOMPARE(active.front().detail, QStringLiteral("模块故障"));
        QCOMPARE(active.front().sinceMs, run.from + 3000);

        log->SetSearchText(QString());
        log->OnEventRecorded({run.now, EventKind::kAlarmCleared, QStringLiteral("模块故障")});
        QCOMPARE(log->Model().rowCount(), 8);
        QVERIFY(log->Active().Now().empty());

        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("events.csv"));
        QVERIFY(log->ExportCsv(csv));
        QFile written(csv);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(written.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 9);
        QCOMPARE(lines.front(), QStringLiteral("time,kind,detail"));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(",告警消除,模块故障")));
    }

    // Two monitors on one computer record into one file: the log says which panel each entry
    // is from and shows one of them, at first the one this program polls, else (the viewer)
    // the one that recorded last; live entries are the polled panel's.
    void eventLogOfTwoPanels() {
        test::RecordFile file;
        const SourceKey first{QStringLiteral("host"), QStringLiteral("/dev/ttyUSB0"), 1};
        const SourceKey second{QStringLiteral("host"), QStringLiteral("/dev/ttyUSB1"), 2};
        file.SetSource(first);
        file.Write(EventRecord{kNow + 10, EventKind::kAlarmRaised, QStringLiteral("模块故障")},
                   test::Measurement(kNow + 10, 2400));
        file.SetSource(second);
        file.Write(EventRecord{kNow + 20, EventKind::kAlarmRaised, QStringLiteral("交流失电")},
                   EventRecord{kNow + 25, EventKind::kAlarmRaised, QStringLiteral("模块故障")},
                   EventRecord{kNow + 30, EventKind::kCommLost, QStringLiteral("无应答")},
                   test::Measurement(kNow + 30, 2410));
        auto record = std::make_shared<RecordAccess>(file.Location());
        const auto details = [](const EventLogWindow& log) {
            QStringList texts;
            const EventLogModel& model = log.Model();
            for (int row = 0; row < model.rowCount(); ++row) {
                texts << model.data(model.index(row, EventLogModel::kPanel)).toString() + " " +
                             model.data(model.index(row, EventLogModel::kDetail)).toString();
            }
            return texts;
        };
        const QString a = QStringLiteral("/dev/ttyUSB0 地址 1");
        const QString b = QStringLiteral("/dev/ttyUSB1 地址 2");

        EventLogWindow viewer(record);
        QCOMPARE(viewer.PanelChoices(), (QStringList{"全部面板", a, b}));
        QCOMPARE(details(viewer), (QStringList{b + " 无应答", b + " 模块故障", b + " 交流失电"}));
        QVERIFY(viewer.ChoosePanel(QStringLiteral("全部面板")));
        QCOMPARE(details(viewer).size(), 4);
        // The same alarm on both panels is on twice, each with its panel.
        auto* active = viewer.findChild<QTableWidget*>();
        QVERIFY(active != nullptr && !active->isColumnHidden(1));
        QStringList activeShown;
        for (int row = 0; row < active->rowCount(); ++row) {
            activeShown << active->item(row, 1)->text() + " " + active->item(row, 3)->text();
        }
        QCOMPARE(activeShown,
                 (QStringList{a + " 模块故障", b + " 交流失电", b + " 模块故障", b + " 无应答"}));
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("events.csv"));
        QVERIFY(viewer.ExportCsv(csv));
        QFile written(csv);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(written.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.front(), QStringLiteral("time,panel,kind,detail"));
        QVERIFY2(lines.back().endsWith(QStringLiteral(",/dev/ttyUSB0 地址 1,告警,模块故障")),
                 qPrintable(lines.back()));

        EventLogWindow polling(record, nullptr, first);
        QCOMPARE(polling.PanelChoices().at(1), a + QStringLiteral("（本机巡检）"));
        QCOMPARE(details(polling), QStringList{a + " 模块故障"});
        polling.OnEventRecorded({kNow + 40, EventKind::kAlarmCleared, QStringLiteral("模块故障")});
        // The clearing goes on top, as the polled panel's.
        QCOMPARE(details(polling), (QStringList{a + " 模块故障", a + " 模块故障"}));
        QVERIFY(polling.Active().Now().empty());
        QVERIFY(polling.ChoosePanel(b));
        polling.OnEventRecorded({kNow + 50, EventKind::kAlarmRaised, QStringLiteral("交流失电")});
        QCOMPARE(details(polling), (QStringList{b + " 无应答", b + " 模块故障", b + " 交流失电"}));

        // One panel only: nothing to tell apart.
        test::RecordFile single;
        single.Write(EventRecord{kNow, EventKind::kAlarmRaised, QStringLiteral("模块故障")});
        EventLogWindow one(std::make_shared<RecordAccess>(single.Location()));
        QVERIFY(one.PanelChoices().isEmpty());
        QCOMPARE(one.ShownPanel(), std::nullopt);
        QCOMPARE(one.Model().rowCount(), 1);
    }

    // The cell chart marks the highest and lowest cell; a click on a cell opens its trend.
    void cellChartLeadsToCellTrend() {
        test::RecordFile file;
        RecordedRun run;
        run.WriteTo(file);
        RecordWindows windows(file.Location(), nullptr);
        CellChartWindow* cells = windows.ShowCells();
        const std::optional<CellSummary>& summary = cells->Bars().Summary();
        QVERIFY(summary);
        QCOMPARE(summary->highest, std::size_t{9});
        QCOMPARE(summary->lowest, std::size_t{4});
        QVERIFY2(cells->SummaryText().contains(QStringLiteral("最高 10节 2.4 伏")),
                 qPrintable(cells->SummaryText()));

        const QRect bars = cells->Bars().rect();
        QPoint fifth;
        for (int x = 0; x < bars.width(); ++x) {
            if (cells->Bars().CellAt(QPoint(x, bars.height() - 45)) == 5) {
                fifth = QPoint(x, bars.height() - 45);
                break;
            }
        }
        QVERIFY(!fifth.isNull());
        QTest::mouseClick(const_cast<CellBars*>(&cells->Bars()), Qt::LeftButton, {}, fifth);
        QVERIFY(windows.Trends() != nullptr && windows.Trends()->isVisible());
        QCOMPARE(windows.Trends()->ChosenSeries(), std::vector{SeriesKey::Cell(1, 5)});
        QCOMPARE(windows.Trends()->Shown().series[0].buckets.front().mean, 1.9);
    }

    // A record that cannot be read is said in one box, and the window stays usable.
    void unreadableRecordIsSaidOnce() {
        StoreLocation nowhere;
        nowhere.path = QStringLiteral("/nonexistent/lumacor/history.sqlite");
        platform::ScopedMessageBoxRecorder boxes;
        RecordWindows windows(nowhere, nullptr);
        TrendWindow* trends = windows.ShowTrends();
        trends->ShowSpan(3600);
        trends->ShowSpan(600);
        QCOMPARE(boxes.Boxes().size(), qsizetype{1});
        QVERIFY(boxes.Boxes().front().text.contains(QStringLiteral("history.sqlite")));
        QVERIFY(trends->Shown().series.size() == trends->ChosenSeries().size());
    }

    void viewHistoryArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("view");
        QTest::addColumn<QString>("viewed");
        QTest::newRow("the record in use")
            << QStringList{"lumacor", "--view-history"} << false << true << QString();
        QTest::newRow("a file") << QStringList{"lumacor", "--view-history", "/tmp/h.sqlite"}
                                << false << true << QStringLiteral("/tmp/h.sqlite");
        QTest::newRow("a database")
            << QStringList{"lumacor", "--view-history", "postgresql://monitor@historian/lumacor"}
            << false << true << QStringLiteral("postgresql://monitor@historian/lumacor");
        QTest::newRow("a file without the option")
            << QStringList{"lumacor", "/tmp/h.sqlite"} << true << false << QString();
        QTest::newRow("two records")
            << QStringList{"lumacor", "--view-history", "a", "b"} << true << true << QString();
    }
    void viewHistoryArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, error);
        QFETCH(bool, view);
        QFETCH(QString, viewed);
        const CommandLine parsed = ParseCommandLine(arguments);
        QCOMPARE(parsed.action == CommandLine::Action::kError, error);
        if (!error) {
            QCOMPARE(parsed.viewHistory, view);
            QCOMPARE(parsed.viewedHistory, viewed);
        }
    }

    // The viewer on a record that is not there: one box naming it, and a failed exit.
    void viewerOnMissingRecord() {
        platform::ScopedMessageBoxRecorder boxes;
        StoreLocation nowhere;
        nowhere.path = QStringLiteral("/nonexistent/lumacor/history.sqlite");
        QCOMPARE(RecordWindows::RunViewer(nowhere), 1);
        QCOMPARE(boxes.Boxes().size(), qsizetype{1});
        QVERIFY(boxes.Texts().front().contains(QStringLiteral("/nonexistent/lumacor")));
    }

    // From the main window: two entries after About, each opening its window without a modal
    // loop, by menu and by key, while polling goes on.
    void openedFromMainWindowWhilePolling() {
        test::RecordFile file;
        RecordedRun run;
        run.WriteTo(file);
        test::SimOnCom1 sim;
        CMonitorDlg main(sim.Context());
        RecordWindows windows(file.Location(), &main);
        main.SetRecordWindows(&windows);
        main.show();
        const QList<platform::SystemMenu::Entry>& entries = main.SystemMenuEntries().Entries();
        QVERIFY(entries.size() >= 3);
        QCOMPARE(entries[0].commandId, ids::kAboutCommand);
        QCOMPARE(entries[1].text, QStringLiteral("历史曲线…"));
        QCOMPARE(entries[2].text, QStringLiteral("事件记录…"));

        QVERIFY(main.DeliverSysCommand(ids::kTrendsCommand));
        QVERIFY(windows.Trends() != nullptr && windows.Trends()->isVisible());
        QCOMPARE(windows.Trends()->windowModality(), Qt::NonModal);
        windows.Trends()->close();
        QVERIFY(!windows.Trends()->isVisible());

        QApplication::setActiveWindow(&main);
        QTest::keyClick(&main, Qt::Key_E, Qt::ControlModifier);
        QVERIFY(windows.EventLog() != nullptr && windows.EventLog()->isVisible());
        QApplication::setActiveWindow(windows.EventLog());
        QTest::keyClick(windows.EventLog(), Qt::Key_T, Qt::ControlModifier);
        QVERIFY(windows.Trends()->isVisible());

        // Polling went on behind them.
        const std::size_t polls = sim->RequestLog().size();
        QTRY_VERIFY_WITH_TIMEOUT(sim->RequestLog().size() >= polls + 2, 4000);
        QVERIFY(main.isVisible());
    }

    // The monitor's own windows show what its writer still holds in its journal (a minute of
    // replies at most): the writer commits before each of their reads.
    void windowsOfTheWriterShowWhatItHoldsBack() {
        QTemporaryDir dir;
        HistoryOptions options;
        options.location.path = dir.filePath(QStringLiteral("history.sqlite"));
        HistoryRecorder recorder(options);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < 5; ++i) {
            MeasurementRecord reply;
            reply.time = now - 10'000 + 2'000 * i;
            reply.registers.fill(2200);
            recorder.RecordMeasurement(reply);
        }
        QTest::qWait(1'500);  // in the journal, not yet in the file
        RecordWindows windows(options.location, nullptr);
        windows.Follow(&recorder);
        TrendWindow* trends = windows.ShowTrends();
        trends->ChooseSeries({kClosingBus});
        trends->ShowSpan(600);
        qint64 samples = 0;
        for (const TrendBucket& bucket : trends->Shown().series[0].buckets) {
            samples += bucket.count;
        }
        QCOMPARE(samples, qint64{5});
        // And every read after, a zoom as much as the opening.
        for (int i = 0; i < 3; ++i) {
            MeasurementRecord reply;
            reply.time = QDateTime::currentMSecsSinceEpoch() - 10 + i;
            reply.registers.fill(2200);
            recorder.RecordMeasurement(reply);
        }
        QTest::qWait(1'500);
        trends->ShowSpan(3600);
        samples = 0;
        for (const TrendBucket& bucket : trends->Shown().series[0].buckets) {
            samples += bucket.count;
        }
        QCOMPARE(samples, qint64{8});
        trends->close();
    }

    // A run against the simulated unit, recorded as the program records it: the trend window
    // shows the values the unit sent, broken where it fell silent, and the event log the
    // communication lost and restored, live.
    void runAgainstSimulatorShowsRecord() {
        platform::ScopedMessageBoxRecorder boxes;
        QTemporaryDir dir;
        HistoryOptions options;
        options.location.path = dir.filePath(QStringLiteral("history.sqlite"));
        HistoryRecorder recorder(options);
        recorder.RecordOperation(CommandKind::kStart, QStringLiteral("启动"));  // as at start
        test::SimOnCom1 sim;
        CMonitorDlg main({.ports = &sim.Ports(), .recorder = &recorder});
        RecordWindows windows(options.location, &main);
        windows.Follow(&recorder);
        main.SetRecordWindows(&windows);
        main.show();
        EventLogWindow* log = windows.ShowEventLog();

        const auto measurements = [&] {
            std::size_t n = 0;
            for (const RequestRecord& request : sim->RequestLog()) {
                n += request.kind == PanelRequestKind::kMeasurementRead ? 1 : 0;
            }
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(measurements() >= 3, 10'000);
        QTest::qWait(500);  // the last reply arrives
        const qint64 silentFrom = QDateTime::currentMSecsSinceEpoch();
        SimulatorFaults silent;
        silent.silent = true;
        sim->SetFaults(silent);
        QTest::qWait(9'000);
        const qint64 silentTo = QDateTime::currentMSecsSinceEpoch();
        sim->SetFaults({});
        const std::size_t before = measurements();
        QTRY_VERIFY_WITH_TIMEOUT(measurements() >= before + 3, 10'000);
        QTest::qWait(500);
        QVERIFY(recorder.Flush());

        TrendWindow* trends = windows.ShowTrends();
        trends->ChooseSeries({kClosingBus, SeriesKey::Measurement(16)});
        trends->ShowSpan(600);
        const std::vector<TrendBucket>& buckets = trends->Shown().series[0].buckets;
        QVERIFY(buckets.size() >= 5);
        const std::vector<std::size_t> runs = RunStarts(buckets);
        QCOMPARE(runs.size(), std::size_t{2});
        QVERIFY(buckets[runs[1] - 1].lastMs < silentFrom + 1000);
        QVERIFY(buckets[runs[1]].firstMs > silentTo - 1000);
        // What the unit sent last, as the main window shows it.
        QCOMPARE(QString::number(buckets.back().mean),
                 main.Texts().Text(ids::kSection1ClosingBusVoltage));

        std::vector<int> kinds;
        for (const LogEntry& entry : log->Model().Entries()) {
            kinds.push_back(entry.kind);
        }
        QVERIFY(std::count(kinds.begin(), kinds.end(), int(EventKind::kCommLost)) >= 1);
        QVERIFY(std::count(kinds.begin(), kinds.end(), int(EventKind::kCommRestored)) >= 1);
        QVERIFY(log->Active().Now().empty());
        QVERIFY2(boxes.Texts().isEmpty(), qPrintable(boxes.Texts().join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(TestRecordWindows)
#include "test_record_windows.moc"
