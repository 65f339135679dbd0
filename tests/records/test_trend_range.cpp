#include <QApplication>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFile>
#include <QGraphicsView>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "protocol/requests.h"
#include "record_fixture.h"
#include "records/axis_range_dialog.h"
#include "records/record_access.h"
#include "records/trend_chart.h"
#include "records/trend_window.h"

// The trend window's 从/到 fields show exactly the range drawn, live, after a cell's trend is
// asked for and on a record that ended long ago; its exports hold exactly that range (the CSV
// the values shown, for a spreadsheet; the picture with a title); a range without data says so
// and the read-out goes with what it read.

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
Fields FieldsOf(const TrendWindow& window) {
    const auto edits = window.findChildren<QDateTimeEdit*>();
    return {edits[0]->dateTime().toMSecsSinceEpoch(), edits[1]->dateTime().toMSecsSinceEpoch()};
}

// The fields, the chart's axis and the window's range are one.
bool ShowsOneRange(const TrendWindow& window) {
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
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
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
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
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
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        window.ShowRange(start + 5 * kMinute + 1250, start + 15 * kMinute + 750);
        QVERIFY(ShowsOneRange(window));
        QCOMPARE(window.Shown().fromMs, start + 5 * kMinute + 1000);
        QCOMPARE(window.Shown().toMs, start + 15 * kMinute + 1000);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shown.csv"));
        QVERIFY(window.ExportCsv(path));
        QFile csv(path);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        // A byte-order mark: a spreadsheet on a Chinese desktop reads UTF-8 by it.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QStringList rows = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
        rows.removeAll(QString());
        // The values shown (the window opens on section 1's control-bus voltage and battery
        // current), with their units; not the seventeen columns of --export.
        QCOMPARE(rows.takeFirst(), QStringLiteral("时间,一段 控母电压（伏）,一段 电池电流（安）"));
        // The replies (every two seconds) from the range's first millisecond to its last one.
        QCOMPARE(rows.size(), 300);
        const QString firstTime = QDateTime::fromMSecsSinceEpoch(start + 5 * kMinute + 2000)
                                      .toString(QStringLiteral("yyyy/M/d HH:mm:ss"));
        QCOMPARE(rows.first(), firstTime + QStringLiteral(",220,-0.5"));
        QVERIFY(rows.last().startsWith(QDateTime::fromMSecsSinceEpoch(start + 15 * kMinute)
                                           .toString(QStringLiteral("yyyy/M/d HH:mm:ss,"))));
    }

    // The picture says what it shows: the panel, the values, the range.
    void pictureCarriesItsTitle() {
        const qint64 start = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - kDay;
        test::RecordFile file;
        WriteReplies(file, start, start + 10 * kMinute);
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        window.resize(1000, 600);
        window.ShowRange(start, start + 10 * kMinute);
        const QString title = window.ExportTitle();
        for (const QString& part : {QStringLiteral("/dev/pts/test 地址 1"),
                                    QStringLiteral("一段 控母电压、一段 电池电流"),
                                    QDateTime::fromMSecsSinceEpoch(start).toString(
                                        QStringLiteral("yyyy/M/d HH:mm:ss"))}) {
            QVERIFY2(title.contains(part), qPrintable(title));
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trend.png"));
        QVERIFY(window.ExportPng(path));
        const QImage picture(path);
        const QImage chart = window.Chart().Render();
        QCOMPARE(picture.width(), chart.width());
        QVERIFY(picture.height() > chart.height());  // the title above the chart
        // Something is written in the title's strip.
        int dark = 0;
        for (int y = 0; y < picture.height() - chart.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                dark += qGray(picture.pixel(x, y)) < 128 ? 1 : 0;
            }
        }
        QVERIFY(dark > 50);
    }

    // An empty range used to show a bare value axis from -0.5 to 1.5.
    void emptyRangeSaysNoData() {
        const qint64 start = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - kDay;
        test::RecordFile file;
        WriteReplies(file, start, start + 10 * kMinute);
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        window.ShowRange(start - 20 * kMinute, start - 10 * kMinute);
        QCOMPARE(window.Chart().Notice(), QStringLiteral("无数据"));
        QVERIFY(!window.Chart().AxisShown(ChartAxis::kVolts));
        QVERIFY(!window.Chart().AxisShown(ChartAxis::kAmperes));
        window.ShowRange(start, start + 10 * kMinute);
        QCOMPARE(window.Chart().Notice(), QString());
        QVERIFY(window.Chart().AxisShown(ChartAxis::kVolts));
        window.ChooseSeries({});
        QCOMPARE(window.Chart().Notice(), QStringLiteral("请在左边选择要显示的数值"));
    }

    // The read-out used to stay from the range or values shown before; it gives the figures of
    // the range till the cursor moves again.
    void readOutGoesWithWhatItRead_data() {
        QTest::addColumn<bool>("series");
        QTest::newRow("another range") << false;
        QTest::newRow("other values") << true;
    }
    void readOutGoesWithWhatItRead() {
        QFETCH(bool, series);
        const qint64 start = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - kDay;
        test::RecordFile file;
        WriteReplies(file, start, start + 10 * kMinute);
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        window.ShowRange(start, start + 10 * kMinute);
        emit window.findChild<TrendChart*>()->cursorMoved(start + 5 * kMinute);
        QVERIFY(!window.Chart().CursorText().isEmpty());
        const auto readOutShown = [&window] {
            const auto labels = window.findChildren<QLabel*>();
            return std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
                return label->text().contains(QStringLiteral("一段 控母电压：2"));
            });
        };
        QVERIFY(readOutShown());
        if (series) {
            window.ChooseSeries({SeriesKey::Measurement(9)});
        } else {
            window.ShowRange(start + kMinute, start + 9 * kMinute);
        }
        QCOMPARE(window.Chart().CursorText(), QString());
        QVERIFY(!readOutShown());
        const QString figures =
            series ? QStringLiteral("一段 电池电压：最小 220，平均 220，最大 220 伏")
                   : QStringLiteral("一段 电池电流：最小 -0.5，平均 -0.5，最大 -0.5 安");
        const auto labels = window.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](const QLabel* label) { return label->text().contains(figures); }));
    }

    // Alarms raised and cleared and communication lost and back stand on the time axis, and
    // the pointer over one names it; another panel's and the operations record's do not.
    void conditionsMarkedOnTheTimeAxis() {
        const qint64 start = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - kDay;
        test::RecordFile file;
        WriteReplies(file, start, start + 10 * kMinute);
        file.Write(
            EventRecord{start + kMinute, EventKind::kAlarmRaised, QStringLiteral("一段控母过压")},
            EventRecord{start + 3 * kMinute, EventKind::kAlarmCleared,
                        QStringLiteral("一段控母过压")},
            EventRecord{start + 5 * kMinute, EventKind::kCommLost, QStringLiteral("测量数据")},
            EventRecord{start + 6 * kMinute, EventKind::kModuleOn, QStringLiteral("1#模块")},
            OperationRecord{start + 7 * kMinute,
                            CommandKind::kSetPoint,
                            QStringLiteral("均充电压 245 V"),
                            {},
                            {}});
        file.SetSource({QStringLiteral("host"), QStringLiteral("/dev/pts/other"), 2});
        file.Write(
            EventRecord{start + 8 * kMinute, EventKind::kAlarmRaised, QStringLiteral("别的屏")});
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        window.resize(1000, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.ShowRange(start, start + 10 * kMinute);
        QStringList texts;
        for (const ChartMark& mark : window.Chart().Marks()) {
            texts << QStringLiteral("%1 %2 %3")
                         .arg((mark.timeMs - start) / kMinute)
                         .arg(mark.text)
                         .arg(mark.ends);
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("1 告警 一段控母过压 0"),
                                     QStringLiteral("3 告警消除 一段控母过压 1"),
                                     QStringLiteral("5 通讯中断 测量数据 0")}));
        const QRectF plot = window.Chart().PlotRect();
        const double x = plot.left() + plot.width() / 10;  // a minute in
        QVERIFY2(window.Chart().MarksNear(x).endsWith(QStringLiteral("告警 一段控母过压")),
                 qPrintable(window.Chart().MarksNear(x)));
        QCOMPARE(window.Chart().MarksNear(plot.left() + plot.width() / 5), QString());
    }

    // Shift+drag zooms to the box; Ctrl+Z and Backspace go back a step at a time.
    void boxZoomAndUndo() {
        const qint64 start = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - kDay;
        test::RecordFile file;
        WriteReplies(file, start, start + 10 * kMinute);
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        window.resize(1000, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.ShowRange(start, start + 10 * kMinute);
        QApplication::processEvents();
        auto* chart = window.findChild<TrendChart*>();
        QWidget* viewport = chart->findChild<QGraphicsView*>()->viewport();
        // The chart fills the view, which has no frame: chart and viewport coordinates agree.
        const QRectF plot = window.Chart().PlotRect();
        const int y = static_cast<int>(plot.center().y());
        const QPoint from(static_cast<int>(plot.left() + plot.width() * 0.2), y);
        const QPoint to(static_cast<int>(plot.left() + plot.width() * 0.5), y);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::ShiftModifier, from);
        QTest::mouseMove(viewport, to);
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ShiftModifier, to);
        const qint64 slack = 5000;  // a pixel is under a second here
        QVERIFY2(std::llabs(window.Shown().fromMs - (start + 2 * kMinute)) < slack,
                 qPrintable(QString::number(window.Shown().fromMs - start)));
        QVERIFY2(std::llabs(window.Shown().toMs - (start + 5 * kMinute)) < slack,
                 qPrintable(QString::number(window.Shown().toMs - start)));
        const qint64 boxFrom = window.Shown().fromMs;
        QTest::keyClick(chart, Qt::Key_Right);  // a pan, undone next
        QVERIFY(window.Shown().fromMs > boxFrom);
        QTest::keyClick(chart, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(window.Shown().fromMs, boxFrom);
        QTest::keyClick(chart, Qt::Key_Backspace);
        QCOMPARE(window.Shown().fromMs, start);
        QCOMPARE(window.Shown().toMs, start + 10 * kMinute);
        QTest::keyClick(chart, Qt::Key_Backspace);  // nothing more to undo
        QCOMPARE(window.Shown().fromMs, start);
    }

    // A value axis fixed to a range keeps it over new readings and live replies, and is
    // fitted to the values again when made automatic.
    void fixedValueRange() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        test::RecordFile file;
        WriteReplies(file, now - 10 * kMinute, now);
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        window.ShowSpan(600);
        const auto fitted = window.Chart().ValueRange(ChartAxis::kVolts);
        QVERIFY(fitted.first > 200 && fitted.second < 240);  // about the 220 V shown
        window.SetAxisRange(ChartAxis::kVolts, std::pair{200.0, 260.0});
        QCOMPARE(window.Chart().ValueRange(ChartAxis::kVolts), (std::pair{200.0, 260.0}));
        window.Refresh();
        window.OnMeasurementRecorded(test::Measurement(now + 500, 240));
        QCOMPARE(window.Chart().ValueRange(ChartAxis::kVolts), (std::pair{200.0, 260.0}));
        window.SetAxisRange(ChartAxis::kVolts, std::nullopt);
        const auto again = window.Chart().ValueRange(ChartAxis::kVolts);
        QVERIFY(again.first > 200 && again.second < 240);
    }

    void axisRangeDialog() {
        AxisRangeDialog dialog(QStringLiteral("伏轴范围"), {210.0, 230.0}, std::nullopt);
        QCOMPARE(dialog.Range(), std::nullopt);
        dialog.SetAutomatic(false);
        QCOMPARE(dialog.Range(), (std::pair{210.0, 230.0}));  // starts from what is shown
        dialog.SetBounds(200, 260);
        QCOMPARE(dialog.Range(), (std::pair{200.0, 260.0}));
        QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isEnabled());
        dialog.SetBounds(260, 200);  // upside down
        QVERIFY(!ok->isEnabled());
    }

    // The newest set point of each kind sent before the range's end stands on the voltage
    // axis while a voltage is shown, and the axis takes it in.
    void setpointsAsReferenceLines() {
        const qint64 start = QDateTime::currentMSecsSinceEpoch() / kMinute * kMinute - kDay;
        test::RecordFile file;
        WriteReplies(file, start, start + 10 * kMinute);
        const auto sent = [&](qint64 at, SetPoint setPoint, int volts) {
            const RequestFrame frame =
                SetPointWrite(1, setPoint, static_cast<std::uint8_t>(volts - 155));
            return OperationRecord{at,
                                   CommandKind::kSetPoint,
                                   QStringLiteral("遥调"),
                                   {},
                                   QByteArray(reinterpret_cast<const char*>(frame.data()),
                                              static_cast<qsizetype>(frame.size()))};
        };
        file.Write(sent(start + kMinute, SetPoint::kFloatVoltage, 245),
                   sent(start + 2 * kMinute, SetPoint::kFloatVoltage, 250),
                   sent(start + 3 * kMinute, SetPoint::kEqualiseVoltage, 270),
                   sent(start + 20 * kMinute, SetPoint::kControlBusVoltage, 225));
        TrendWindow window(std::make_shared<RecordAccess>(file.Location()));
        window.ShowRange(start, start + 10 * kMinute);  // section 1's control-bus volts, amps
        QStringList shown;
        for (const ChartReference& line : window.Chart().ShownReferences()) {
            shown << QStringLiteral("%1 %2").arg(line.text).arg(line.value);
        }
        QCOMPARE(shown, (QStringList{QStringLiteral("均充电压 270 V 270"),
                                     QStringLiteral("浮充电压 250 V 250")}));
        QVERIFY(window.Chart().ValueRange(ChartAxis::kVolts).second >= 270);
        window.ChooseSeries({SeriesKey::Measurement(6)});  // a current alone: no volts axis
        QVERIFY(window.Chart().ShownReferences().empty());
    }
};

QTEST_MAIN(TestTrendRange)
#include "test_trend_range.moc"
