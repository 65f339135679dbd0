#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>
#include <vector>

#include "history/history_records.h"
#include "history/report_query.h"
#include "history/trend_query.h"
#include "protocol/fault_latch.h"
#include "records/reports/report_document.h"
#include "records/trend_chart.h"

class QButtonGroup;
class QDateTimeEdit;
class QLabel;
class QPushButton;
class QTimer;

namespace lumacor {

class RecordAccess;
class SeriesTree;

// The trend window: chosen values of the record drawn over a span of time, live while the span
// reaches the present. It reads the record and never the port; the main window hands it each
// reply as it is recorded.
class TrendWindow : public QWidget {
    Q_OBJECT

  public:
    // The spans offered as buttons, in seconds.
    static constexpr std::array<qint64, 7> kSpanSeconds{
        600, 3600, 8 * 3600, 24 * 3600, 7 * 86400, 30 * 86400, 365 * 86400};

    explicit TrendWindow(std::shared_ptr<RecordAccess> record, QWidget* parent = nullptr);
    ~TrendWindow() override;

    // What the window shows: the values of the current range, with what arrived live since.
    const history::TrendResult& Shown() const { return shown_; }
    const TrendChart& Chart() const { return *chart_; }
    std::vector<history::SeriesKey> ChosenSeries() const;
    bool IsLive() const { return live_; }

    // Shows the last `seconds` up to now, live.
    void ShowSpan(qint64 seconds);
    // Shows the last `seconds` of the record: up to now while it is being written, up to its
    // newest reply when it ended earlier (a file copied off the substation's computer).
    void ShowRecordEnd(qint64 seconds);
    // Shows a fixed range (UTC milliseconds); live when it reaches the present.
    void ShowRange(qint64 fromMs, qint64 toMs);
    // Draws exactly these values (measurement or cells).
    void ChooseSeries(const std::vector<history::SeriesKey>& keys);
    // One cell's last 24 hours, as the cell chart asks for it.
    void ShowCell(int group, int cell);
    // false: the record is drawn as it is kept, every sample a point, for the benchmark that
    // sets the per-column reduction beside drawing without it.
    void SetPerColumnReduction(bool reduce) { reduce_ = reduce; }

    // Draws the chart now rather than at the next paint event (for timing).
    void RepaintNow() { chart_->RepaintNow(); }

    // Reads the shown range again (after a resize, or when asked).
    void Refresh() { Requery(); }
    // What the chart shows, in words (its accessible description): the range, and the least,
    // mean and greatest of each shown value.
    QString Summary() const;
    // Each shown value's least, mean and greatest in the range ("一段 控母电压：最小 220，
    // 平均 221，最大 223 伏"): the read-out while the cursor is not over the plot.
    QStringList RangeFigures() const;
    // The read-out of the cursor at `timeMs`, as shown beside it.
    QString ReadOut(qint64 timeMs) const;

    // The shown range as CSV (the columns of the values export) or as a picture. False, with a
    // box shown, when the file cannot be written.
    // The CSV holds the values shown (in a spreadsheet's form), the picture a title line:
    // the panel, the values and the range.
    bool ExportCsv(const QString& path);
    bool ExportPng(const QString& path);
    QString ExportTitle() const;

    // A value axis fixed to a range, or (nullopt) fitted to the values again, as the chart's
    // context menu sets it.
    void SetAxisRange(ChartAxis axis, std::optional<std::pair<double, double>> range);
    // The daily or monthly report of the day (month) the shown range ends in, as the 报表
    // button's entries make it; SaveReport writes it as PDF without asking for a name (false,
    // with a box shown, when it cannot).
    history::ReportRequest ReportRequestFor(history::ReportKind kind) const;
    bool SaveReport(history::ReportKind kind, const QString& path);

  public slots:
    // Replies as they are recorded: appended while the shown range reaches the present.
    void OnMeasurementRecorded(const history::MeasurementRecord& record);
    void OnCellsRecorded(const history::CellsRecord& record);

  signals:
    // The operator asked for the cell voltages at a glance.
    void cellChartRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // A range whose end lies this close to the present counts as reaching it.
    static constexpr qint64 kLiveSlackMs = 5'000;
    // While live the axis leads the present by this part of the span.
    static constexpr qint64 kLeadParts = 20;

    QWidget* BuildControls();
    void Requery();
    // The 从/到 fields show the range drawn.
    void ShowRangeFields();
    void ShowRangeFigures();
    void DrawShown();
    void AppendLive(std::size_t index, qint64 timeMs, double value);
    void SlideToNow();
    void FollowTo(qint64 timeMs);
    void OnCursor(qint64 timeMs);
    void OnSeriesChanged();
    void ShowError(const QString& text);
    void AskCsv();
    void AskPng();
    void ShowChartMenu(const QPoint& pos);
    QPushButton* BuildReportButton(QWidget* parent);
    std::optional<reports::ReportDocument> MakeReportDocument(
        const history::ReportRequest& request);

    std::shared_ptr<RecordAccess> record_;
    TrendChart* chart_ = nullptr;
    SeriesTree* tree_ = nullptr;
    QButtonGroup* spans_ = nullptr;
    QDateTimeEdit* fromEdit_ = nullptr;
    QDateTimeEdit* toEdit_ = nullptr;
    QLabel* readOut_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer* slide_ = nullptr;
    QTimer* resizeRequery_ = nullptr;
    // The ranges before each zoom or pan of the chart, the latest last.
    static constexpr std::size_t kUndoSteps = 50;
    std::vector<std::pair<qint64, qint64>> undo_;
    history::TrendResult shown_;
    std::optional<int> shownSource_;  // the panel shown (source.id)
    QString panelName_;
    qint64 spanMs_ = 0;                     // span kept while live
    qint64 homeSeconds_ = kSpanSeconds[1];  // the span last chosen: where Home goes back to
    bool live_ = false;
    FaultLatch<> errorShown_;
    bool reduce_ = true;
};

}  // namespace lumacor
