/*
 * Lays a report out as positioned texts and frames, then paints them. The constructor runs
 * Builder, which measures text in the target device's fonts and units, moves y_ down the page and
 * starts another page when a row would cross into the footer. Painting makes no layout decisions,
 * so it needs a device of the same size and resolution as the one measured. WriteReportPdf sets up
 * an A4 writer, builds the pages for it and commits the file once they are painted.
 */
#include "records/reports/report_pages.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <numeric>

namespace lumacor::reports {

namespace {

// Fonts with the Chinese characters, in order of preference: Debian's, then Windows' own.
const QStringList kFamilies{QStringLiteral("WenQuanYi Micro Hei"),
                            QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei"),
                            QStringLiteral("SimSun")};

struct TextStyle {
    double points;
    bool bold;
};
// Indexed by the value of Style, so the order must be that of the enum: title, heading, body,
// small.
constexpr TextStyle kStyles[] = {{16, true}, {10, true}, {7.5, false}, {7.5, false}};

constexpr double kMarginMm = 15;
constexpr double kCellPadXMm = 0.8;
constexpr double kCellPadYMm = 0.6;
constexpr double kTableGapMm = 5;

}  // namespace

QFont ReportPages::FontOf(Style style) const {
    QFont font = base_;
    const TextStyle& look = kStyles[static_cast<int>(style)];
    font.setPointSizeF(look.points);
    font.setBold(look.bold);
    return font;
}

// Places the document's items page by page, top to bottom.
class ReportPages::Builder {
  public:
    // Calls FontOf, so base_ must be set before a Builder is made. Two small lines are reserved at
    // the foot, and limit_ is where they begin. At 300 dpi a millimetre is 300 / 25.4 = 11.8
    // units.
    Builder(ReportPages& pages, const ReportDocument& document, const QPaintDevice& device)
        : pages_(pages),
          document_(document),
          device_(device),
          width_(device.width()),
          pxPerMm_(device.logicalDpiY() / 25.4) {
        const QFontMetricsF small(pages_.FontOf(Style::kSmall), &device_);
        const double footerHeight = small.height() * 2;
        limit_ = device.height() - footerHeight;
        pages_.footer_ = QRectF(0, limit_, width_, footerHeight);
    }

    void Build() {
        // Page() takes the last page, so one must exist before anything is added.
        NewPage();
        for (const ReportTable& table : document_.tables) {
            AddTable(table);
        }
    }

  private:
    double Mm(double mm) const { return mm * pxPerMm_; }

    double TextHeight(Style style, const QString& text, double width, int flags) const {
        // The 1e9 height leaves the width as the one limit on wrapping. The font's line height is
        // the least returned, so an empty text still takes a full line.
        const QFontMetricsF metrics(pages_.FontOf(style), &device_);
        return std::max(metrics.height(),
                        metrics.boundingRect(QRectF(0, 0, width, 1e9), flags, text).height());
    }

    // A line of text across the page.
    void AddLine(Style style, const QString& text, int align) {
        const int flags = align | Qt::TextWordWrap;
        const double height = TextHeight(style, text, width_, flags);
        Page().push_back({QRectF(0, y_, width_, height), text, flags, style});
        y_ += height;
    }

    void NewPage() {
        pages_.pages_.emplace_back();
        y_ = 0;
        if (pages_.pages_.size() == 1) {
            AddLine(Style::kTitle, document_.title, Qt::AlignHCenter);
            AddLine(Style::kHeading, document_.period, Qt::AlignHCenter);
            y_ += Mm(2);
            for (const QString& fact : document_.facts) {
                AddLine(Style::kBody, fact, Qt::AlignLeft);
            }
        } else {
            AddLine(Style::kSmall, document_.title + QStringLiteral("　") + document_.period,
                    Qt::AlignLeft);
        }
        y_ += Mm(3);
        pageTop_ = y_;
    }

    // Shares the page width out by the relative widths: 2.6, 1.4 and 8.6 add up to 12.6, so 180 mm
    // of page give 37.1, 20 and 122.9 mm.
    std::vector<double> ColumnWidths(const ReportTable& table) const {
        const double total = std::accumulate(table.widths.begin(), table.widths.end(), 0.0);
        std::vector<double> widths;
        for (double part : table.widths) {
            widths.push_back(part / total * width_);
        }
        return widths;
    }

    // Used both to measure and to draw a cell; with differing flags the text could wrap to more
    // lines than its row has room for.
    static int FlagsOf(const ReportCell& cell) {
        return Qt::TextWordWrap | Qt::AlignVCenter |
               (cell.leftAlign ? Qt::AlignLeft : Qt::AlignHCenter);
    }

    // Each cell's left edge and width; the row's height.
    struct RowShape {
        // Tops and heights stay 0 here; PlaceRow takes them from y_ and the height of the row.
        std::vector<QRectF> cells;
        double height = 0;
    };
    RowShape ShapeOf(const ReportRow& row, const std::vector<double>& widths) const {
        RowShape shape;
        double x = 0;
        std::size_t column = 0;
        for (const ReportCell& cell : row) {
            double width = 0;
            // The column runs on from cell to cell: after a label in column 0, a span of 3 takes
            // columns 1 to 3. A span past the last column ends there.
            for (int i = 0; i < cell.span && column < widths.size(); ++i, ++column) {
                width += widths[column];
            }
            shape.cells.emplace_back(x, 0, width, 0);
            shape.height = std::max(
                shape.height,
                TextHeight(Style::kBody, cell.text, width - 2 * Mm(kCellPadXMm), FlagsOf(cell)));
            x += width;
        }
        shape.height += 2 * Mm(kCellPadYMm);
        return shape;
    }

    void PlaceRow(const ReportRow& row, const RowShape& shape) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const QRectF frame(shape.cells[i].x(), y_, shape.cells[i].width(), shape.height);
            Page().push_back({frame, {}, 0, Style::kBody, true});
            Page().push_back({frame.adjusted(Mm(kCellPadXMm), Mm(kCellPadYMm), -Mm(kCellPadXMm),
                                             -Mm(kCellPadYMm)),
                              row[i].text, FlagsOf(row[i]), Style::kBody});
        }
        y_ += shape.height;
    }

    double HeightOf(const std::vector<ReportRow>& rows, const std::vector<double>& widths) const {
        double height = 0;
        for (const ReportRow& row : rows) {
            height += ShapeOf(row, widths).height;
        }
        return height;
    }

    void AddTableHead(const ReportTable& table, const std::vector<double>& widths, bool continued) {
        AddLine(Style::kHeading,
                continued ? table.caption + QStringLiteral("（续）") : table.caption,
                Qt::AlignLeft);
        y_ += Mm(1);
        for (const ReportRow& row : table.header) {
            PlaceRow(row, ShapeOf(row, widths));
        }
    }

    void AddTable(const ReportTable& table) {
        const std::vector<double> widths = ColumnWidths(table);
        // Counts what AddTableHead will put down, the millimetre under the caption included, so a
        // change there belongs here too.
        const double captionHeight =
            TextHeight(Style::kHeading, table.caption, width_, Qt::AlignLeft) + Mm(1);
        const double headHeight = captionHeight + HeightOf(table.header, widths);
        // A caption and header never stand alone at the foot of a page.
        const double first = table.body.empty() ? 0 : ShapeOf(table.body.front(), widths).height;
        // A table that would start at the top of a page's content stays there, however tall;
        // breaking then would leave a page without any table.
        if (y_ + headHeight + first > limit_ && y_ > pageTop_) {
            NewPage();
        }
        AddTableHead(table, widths, false);
        for (const ReportRow& row : table.body) {
            const RowShape shape = ShapeOf(row, widths);
            // A row is never split. Its shape stays valid over the break, since the columns are as
            // wide on every page. A row taller than a page is placed after one break rather than
            // asking for more.
            if (y_ + shape.height > limit_) {
                NewPage();
                AddTableHead(table, widths, true);
            }
            PlaceRow(row, shape);
        }
        y_ += Mm(kTableGapMm);
    }

    // Fetched anew for each item, because a reference might not survive NewPage adding to the
    // vector.
    ReportPages::Page& Page() { return pages_.pages_.back(); }

    ReportPages& pages_;
    const ReportDocument& document_;
    const QPaintDevice& device_;
    double width_;
    double pxPerMm_;
    double limit_ = 0;
    double y_ = 0;
    double pageTop_ = 0;  // where a fresh page's content begins: nothing to gain from another
};

ReportPages::ReportPages(const ReportDocument& document, const QPaintDevice& device) {
    base_.setFamilies(kFamilies);
    base_.setStyleHint(QFont::SansSerif);
    Builder(*this, document, device).Build();
}

void ReportPages::PaintPage(QPainter& painter, int index) const {
    const Page& page = pages_.at(static_cast<std::size_t>(index));
    QPen pen(Qt::black);
    pen.setWidthF(painter.device()->logicalDpiY() / 254.0);  // 0.1 mm
    painter.setPen(pen);
    for (const Item& item : page) {
        if (item.frame) {
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(item.rect);
            continue;
        }
        painter.setFont(FontOf(item.style));
        painter.drawText(item.rect, item.flags, item.text);
    }
    painter.setFont(FontOf(Style::kSmall));
    painter.drawText(footer_, Qt::AlignHCenter | Qt::AlignBottom,
                     QStringLiteral("第 %1 页 / 共 %2 页").arg(index + 1).arg(PageCount()));
}

bool ReportPages::PaintAll(QPagedPaintDevice& device, QString* error) const {
    QPainter painter;
    if (!painter.begin(&device)) {
        *error = QStringLiteral("无法在打印设备上绘制报表。");
        return false;
    }
    for (int i = 0; i < PageCount(); ++i) {
        // begin() has already opened the first page, so newPage() is called from the second on.
        if (i > 0 && !device.newPage()) {
            *error = QStringLiteral("打印设备不接受新的一页。");
            return false;
        }
        PaintPage(painter, i);
    }
    // Some failures show when the device finishes, so success is reported after end() has agreed.
    if (!painter.end()) {
        *error = QStringLiteral("报表没有完整写出。");
        return false;
    }
    return true;
}

bool WriteReportPdf(const ReportDocument& document, const QString& path, QString* error) {
    // QSaveFile writes to a temporary file and puts it at the path on commit(), so a failed report
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("报表文件 %1 无法写入：%2").arg(path, file.errorString());
        return false;
    }
    {
        // The writer lives in its own block so that it is done with the file before commit().
        QPdfWriter writer(&file);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                                         QPageLayout::Millimeter));
        writer.setResolution(300);
        writer.setTitle(document.title + QLatin1Char(' ') + document.period);
        writer.setCreator(QStringLiteral("Lumacor"));
        // Layout and resolution must be set by now: the pages are measured from the writer as it
        // stands.
        const ReportPages pages(document, writer);
        if (!pages.PaintAll(writer, error)) {
            file.cancelWriting();
            return false;
        }
    }
    if (!file.commit()) {
        *error = QStringLiteral("报表文件 %1 无法写入：%2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace lumacor::reports
