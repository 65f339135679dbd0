#pragma once

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsSimpleTextItem>
#include <QValueAxis>
#include <QXYSeries>
#include <array>
#include <vector>

#include "records/trend_chart.h"
#include "records/trend_plot.h"

// What TrendChart is made of in the chart module, shared by trend_chart.cpp (drawing) and
// trend_chart_input.cpp (mouse and keys) alone.
namespace lumacor {

struct TrendChart::Parts {
    QChart* chart = nullptr;
    QChartView* view = nullptr;
    QCategoryAxis* timeAxis = nullptr;  // milliseconds since the epoch, labels at round times
    std::array<QValueAxis*, kChartAxisCount> valueAxes{};
    PlotItem* plot = nullptr;
    QGraphicsLineItem* cursorLine = nullptr;
    QGraphicsSimpleTextItem* cursorLabel = nullptr;
    QGraphicsSimpleTextItem* notice = nullptr;
    QGraphicsRectItem* zoomBox = nullptr;
    QGraphicsRectItem* cursorBox = nullptr;  // behind the label, so the lines do not cross it
    // One empty series a line, for its entry in the legend; the plot item draws the line.
    std::vector<QXYSeries*> legend;
};

}  // namespace lumacor
