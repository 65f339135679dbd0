/*
 * Supplies the trend chart's engine through one factory: an object made by a function found in a
 * separate module, or a plain widget showing why there is none. The lookup runs once, and its
 * outcome, function or message, is kept in a variant that every later call reads. On failure the
 * message box appears for the first chart only, but each call still returns a widget of its own,
 * so callers have an engine to talk to either way.
 */
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <variant>

#include "platform/message_box.h"
#include "modules/module_loading.h"
#include "records/trend_chart.h"

// Where the trend chart's drawing comes from: the chart module, loaded at the first chart made
// and kept; or, when it cannot be loaded, a stand-in that says why.

namespace lumacor {

namespace {

// In place of the drawn chart when the module cannot be loaded: the reason, where the lines
// would be. It keeps what it is given, so that the window around it reads back what it set.
class UnavailableTrendChart final : public TrendChartEngine {
  public:
    // The label and the layout belong to this widget and are deleted with it.
    UnavailableTrendChart(QWidget* parent, const QString& reason) : TrendChartEngine(parent) {
        auto* label = new QLabel(reason, this);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
    }

    void SetAxisTitle(ChartAxis, const QString&) override {}
    void SetTimeRange(qint64 fromMs, qint64 toMs) override {
        fromMs_ = fromMs;
        // The end is kept at least 1 ms after the start, so the range read back is never empty:
        // 5'000 to 5'000 becomes 5'000 to 5'001.
        toMs_ = std::max(toMs, fromMs + 1);
    }
    qint64 FromMs() const override { return fromMs_; }
    qint64 ToMs() const override { return toMs_; }
    void SetLines(std::vector<ChartLine> lines) override { lines_ = std::move(lines); }
    // Live points are dropped, so Lines() returns what SetLines last gave.
    void AppendPoint(std::size_t, const ChartPoint&, bool) override {}
    void ReplaceLastPoint(std::size_t, const ChartPoint&) override {}
    void SetCursor(std::optional<qint64>, const QString&) override {}
    QString CursorText() const override { return {}; }
    void SetValueRange(ChartAxis axis, std::optional<std::pair<double, double>> range) override {
        fixed_[static_cast<std::size_t>(axis)] = range;
    }
    std::optional<std::pair<double, double>> FixedValueRange(ChartAxis axis) const override {
        return fixed_[static_cast<std::size_t>(axis)];
    }
    std::pair<double, double> ValueRange(ChartAxis axis) const override {
        // An axis without a fixed range reports 0 to 1.
        return FixedValueRange(axis).value_or(std::pair{0.0, 1.0});
    }
    void SetReferences(std::vector<ChartReference> references) override {
        references_ = std::move(references);
    }
    const std::vector<ChartReference>& References() const override { return references_; }
    // Nothing is drawn, so none count as shown, though References() returns those that were set.
    const std::vector<ChartReference>& ShownReferences() const override { return none_; }
    void SetMarks(std::vector<ChartMark> marks) override { marks_ = std::move(marks); }
    const std::vector<ChartMark>& Marks() const override { return marks_; }
    QString MarksNear(double, double) const override { return {}; }
    void SetNotice(const QString&) override {}
    QString Notice() const override { return {}; }
    bool AxisShown(ChartAxis) const override { return false; }
    const std::vector<ChartLine>& Lines() const override { return lines_; }
    const std::vector<TimeTick>& TimeTicksShown() const override { return ticks_; }
    QRectF PlotRect() const override { return rect(); }
    // At least 100, even before the widget is laid out.
    int PlotWidth() const override { return std::max(100, width()); }
    std::size_t PointCount() const override { return 0; }
    std::vector<ChartPoint> BandBars(std::size_t) const override { return {}; }
    QImage Render() const override {
        // grab() is not const, hence the cast; the picture is that of the label.
        return const_cast<UnavailableTrendChart*>(this)->grab().toImage();
    }
    void RepaintNow() override {}
    void ShowFocus(bool) override {}

  private:
    qint64 fromMs_ = 0;
    // Starts 1 ms after fromMs_, so the range is not empty before the first SetTimeRange either.
    qint64 toMs_ = 1;
    std::vector<ChartLine> lines_;
    std::vector<ChartReference> references_;
    // Returned by reference, so the empty list has to live as long as the widget.
    const std::vector<ChartReference> none_;
    std::vector<ChartMark> marks_;
    const std::vector<TimeTick> ticks_;
    // Indexed by the axis's numeric value, which must stay below 3.
    std::array<std::optional<std::pair<double, double>>, 3> fixed_{};
};

// The module's entry point, or what the operator is told instead; looked for once.
const std::variant<MakeTrendChartEngineFunction, QString>& ChartModule() {
    // A function-local static runs its initialiser at the first call only. A failure is kept as
    // well: the module is not looked for again until the program restarts.
    static const std::variant<MakeTrendChartEngineFunction, QString> module =
        []() -> std::variant<MakeTrendChartEngineFunction, QString> {
        auto found = modules::ResolveModuleFunction(
            modules::ModuleDirectory(), u"lumacor-trend-chart", kMakeTrendChartEngineSymbol);
        if (const auto* function = std::get_if<modules::ModuleFunction>(&found)) {
            // The lookup yields a generic function pointer; calling it is valid only while the
            // module's function has exactly this type.
            return reinterpret_cast<MakeTrendChartEngineFunction>(*function);
        }
        return QStringLiteral("历史曲线无法显示：%1。请重新安装本程序。")
            .arg(std::get<QString>(found));
    }();
    return module;
}

}  // namespace

TrendChartEngine* MakeTrendChartEngine(QWidget* parent, TrendChartEvents events) {
    const auto& module = ChartModule();
    if (const auto* make = std::get_if<MakeTrendChartEngineFunction>(&module)) {
        return (*make)(parent, std::move(events));
    }
    static bool told = false;
    if (!told) {
        // Set before the box is shown, so that a chart made while it is open does not bring up a
        // second one.
        told = true;
        platform::ShowExclamation(parent, std::get<QString>(module));
    }
    return new UnavailableTrendChart(parent, std::get<QString>(module));
}

}  // namespace lumacor
