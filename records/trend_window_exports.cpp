/*
 * Takes the range and series from shown_, so an export matches what was last drawn rather than
 * what the controls may say since. The CSV is written from the record for that range, the picture
 * from the chart as it stands. AskCsv and AskPng put a file dialog before ExportCsv and ExportPng,
 * which show their own box on failure and return false.
 */
#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include "platform/message_box.h"
#include "records/record_export.h"
#include "records/record_texts.h"
#include "records/trend_window.h"

// The trend window's exports: the values shown as CSV for a spreadsheet, the chart as a
// picture under its title.

namespace lumacor {

using history::SeriesKey;

bool TrendWindow::ExportCsv(const QString& path) {
    QString error;
    std::vector<SeriesKey> keys;
    for (const history::TrendSeries& series : shown_.series) {
        keys.push_back(series.key);
    }
    if (!WriteSeriesCsv(*record_, keys, shown_.fromMs, shown_.toMs, shownSource_, path, &error)) {
        // Both texts go in with one arg call, so a "%2" within the path is not taken for a
        // placeholder.
        platform::ShowExclamation(this, QStringLiteral("导出到 %1 没有成功：%2").arg(path, error));
        return false;
    }
    return true;
}

QString TrendWindow::ExportTitle() const {
    QStringList names;
    for (const history::TrendSeries& series : shown_.series) {
        names << history::SeriesName(series.key);
    }
    QStringList parts{QStringLiteral("历史曲线")};
    // Without a known name the part is left out, so no double gap appears in the title.
    if (!panelName_.isEmpty()) {
        parts << panelName_;
    }
    parts << names.join(QStringLiteral("、"))
          << QStringLiteral("%1 至 %2")
                 .arg(FormatRecordTime(shown_.fromMs), FormatRecordTime(shown_.toMs));
    return parts.join(QStringLiteral("　"));
}

bool TrendWindow::ExportPng(const QString& path) {
    // The chart under a title that says what it shows, so that the picture stands alone.
    const QImage chart = chart_->Render();
    const QFontMetrics metrics(font());
    const int titleHeight = metrics.height() * 2;
    QImage picture(chart.width(), chart.height() + titleHeight, QImage::Format_RGB32);
    picture.setDevicePixelRatio(chart.devicePixelRatio());
    // A new QImage holds undefined pixels until it is filled.
    picture.fill(Qt::white);
    {
        // The braces end the painter before the image is saved.
        QPainter painter(&picture);
        painter.setFont(font());
        painter.setPen(Qt::black);
        // The painter counts in logical units: 1600 pixels at a ratio of 2 are 800 wide, which
        // leaves 784 for the title between its margins of 8.
        const double width = chart.width() / chart.devicePixelRatio();
        // Cutting the middle keeps the panel at the front and the range at the end readable.
        painter.drawText(
            QRectF(8, 0, width - 16, titleHeight), Qt::AlignVCenter | Qt::AlignLeft,
            metrics.elidedText(ExportTitle(), Qt::ElideMiddle, static_cast<int>(width) - 16));
        painter.drawImage(QPointF(0, titleHeight), chart);
    }
    if (!picture.save(path, "PNG")) {
        platform::ShowExclamation(this, QStringLiteral("图片文件 %1 写不进去。").arg(path));
        return false;
    }
    return true;
}

void TrendWindow::AskCsv() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出CSV"),
                                                      QStringLiteral("lumacor-values.csv"),
                                                      QStringLiteral("CSV 文件 (*.csv)"));
    // A cancelled dialog gives an empty path, and nothing is written.
    if (!path.isEmpty()) {
        ExportCsv(path);
    }
}

void TrendWindow::AskPng() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出图片"),
                                                      QStringLiteral("lumacor-trend.png"),
                                                      QStringLiteral("PNG 图片 (*.png)"));
    // The result can be dropped, since ExportPng has already told the operator of a failure.
    if (!path.isEmpty()) {
        ExportPng(path);
    }
}

}  // namespace lumacor
