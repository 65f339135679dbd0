#pragma once

#include <QFont>
#include <QRectF>
#include <QString>
#include <vector>

#include "records/reports/report_document.h"

class QPagedPaintDevice;
class QPaintDevice;
class QPainter;

// A report laid out on the pages of a printer or a PDF file: its tables split across pages
// with their headers repeated, each page numbered "第 N 页 / 共 M 页". The text is drawn as
// text, so that it can be searched and copied in the PDF.
namespace lumacor::reports {

class ReportPages {
  public:
    // Lays `document` out on pages the size of `device`'s paint area, in its resolution.
    ReportPages(const ReportDocument& document, const QPaintDevice& device);

    int PageCount() const { return static_cast<int>(pages_.size()); }
    // Paints page `index` (0-based) with `painter`, which is active on a device like the one
    // laid out for.
    void PaintPage(QPainter& painter, int index) const;
    // Paints every page, starting a new one for each after the first. False with `error` set
    // when the device cannot be painted on.
    bool PaintAll(QPagedPaintDevice& device, QString* error) const;

    enum class Style { kTitle, kHeading, kBody, kSmall };

  private:
    struct Item {
        QRectF rect;
        QString text;
        int flags = 0;  // Qt::AlignmentFlag | Qt::TextFlag; 0 for a cell's frame alone
        Style style = Style::kBody;
        bool frame = false;
    };
    using Page = std::vector<Item>;

    class Builder;

    QFont FontOf(Style style) const;

    std::vector<Page> pages_;
    QFont base_;
    QRectF footer_;
};

// The report as the A4 PDF file `path` (written whole or not at all). False with `error` set
// (Chinese) when it cannot be written.
bool WriteReportPdf(const ReportDocument& document, const QString& path, QString* error);

}  // namespace lumacor::reports
