/*
 * Carries a report from the menu choice to the printer or a file. ReportRequestFor derives the
 * date from the range in shown_, MakeReportDocument reads the data through record_, and the menu
 * handler or SaveReport puts the document out. A failed read has already been shown to the user
 * when the document comes back empty, so the callers simply stop.
 */
#include <QMenu>
#include <QPushButton>

#include "platform/message_box.h"
#include "records/record_access.h"
#include "records/reports/report_making.h"
#include "records/reports/report_pages.h"
#include "records/trend_window.h"

// The daily and monthly reports from the trend window: of the day (or month) the shown range
// ends in, printed through Qt's print dialog or written as PDF.

namespace lumacor {

namespace {

using history::ReportKind;

struct ReportEntry {
    const char* text;
    ReportKind kind;
    bool print;  // false: into a PDF file
};
constexpr std::array<ReportEntry, 4> kReportEntries{{
    {"打印日报表…", ReportKind::kDay, true},
    {"日报表另存为PDF…", ReportKind::kDay, false},
    {"打印月报表…", ReportKind::kMonth, true},
    {"月报表另存为PDF…", ReportKind::kMonth, false},
}};

}  // namespace

QPushButton* TrendWindow::BuildReportButton(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("报表"), parent);
    auto* menu = new QMenu(button);
    for (const ReportEntry& entry : kReportEntries) {
        // Captured by value, the entry stays valid after the loop. The request is built on the
        // click, so it follows the range shown then.
        menu->addAction(QString::fromUtf8(entry.text), this, [this, entry] {
            const history::ReportRequest request = ReportRequestFor(entry.kind);
            const std::optional<reports::ReportDocument> document = MakeReportDocument(request);
            if (!document) {
                return;
            }
            if (entry.print) {
                reports::PrintReport(this, *document);
            } else {
                reports::SaveReportPdf(this, *document, reports::ReportFileName(request));
            }
        });
    }
    button->setMenu(menu);
    return button;
}

history::ReportRequest TrendWindow::ReportRequestFor(ReportKind kind) const {
    history::ReportRequest request;
    request.kind = kind;
    // The range ends before its `to`: a range up to midnight is that day's.
    request.date = QDateTime::fromMSecsSinceEpoch(std::max(shown_.fromMs, shown_.toMs - 1)).date();
    // A month is asked for by its first day: a range that ends on the 17th gives the 1st.
    if (kind == ReportKind::kMonth) {
        request.date = QDate(request.date.year(), request.date.month(), 1);
    }
    return request;
}

std::optional<reports::ReportDocument> TrendWindow::MakeReportDocument(
    const history::ReportRequest& request) {
    QString error;
    std::optional<reports::ReportDocument> document;
    if (std::optional<QSqlDatabase> db = record_->Database(&error)) {
        document = reports::MakeReport(*db, request, &error);
    }
    // A database that did not open and a report that could not be made both end here, with one
    // message for either.
    if (!document) {
        record_->Drop();
        platform::ShowExclamation(this,
                                  QStringLiteral("读不出历史记录，报表没有生成：%1").arg(error));
    }
    return document;
}

// True only if the file was written. Without a document the write is skipped, and has_value()
// turns that into false with no second message.
bool TrendWindow::SaveReport(ReportKind kind, const QString& path) {
    const std::optional<reports::ReportDocument> document =
        MakeReportDocument(ReportRequestFor(kind));
    QString error;
    if (document && !reports::WriteReportPdf(*document, path, &error)) {
        platform::ShowExclamation(this, error);
        return false;
    }
    return document.has_value();
}

}  // namespace lumacor
