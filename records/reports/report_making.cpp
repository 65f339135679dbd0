#include "records/reports/report_making.h"

#include <QDateTime>
#include <QFileDialog>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <cstdio>

#include "history/read_store.h"
#include "platform/message_box.h"
#include "records/reports/report_pages.h"

namespace lumacor::reports {

namespace {

void PrintError(const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
}

}  // namespace

std::optional<ReportDocument> MakeReport(const QSqlDatabase& db,
                                         const history::ReportRequest& request, QString* error) {
    const std::optional<history::ReportData> data = history::QueryReport(db, request, error);
    if (!data) {
        return std::nullopt;
    }
    return BuildReportDocument(*data, QDateTime::currentMSecsSinceEpoch());
}

int RunReport(const history::StoreLocation& location, const history::ReportRequest& request,
              const QString& output) {
    QString error;
    std::optional<history::ReadStore> store = history::ReadStore::Open(location, &error);
    std::optional<ReportDocument> document;
    if (store) {
        document = MakeReport(store->Database(), request, &error);
        if (!document) {
            error = QStringLiteral("读不出历史记录：%1").arg(error);
        }
    }
    if (!document || !WriteReportPdf(*document, output, &error)) {
        PrintError(QStringLiteral("报表没有生成：%1").arg(error));
        return 1;
    }
    return 0;
}

QDate LastWholeDay() {
    return QDate::currentDate().addDays(-1);
}

QDate LastWholeMonth() {
    const QDate today = QDate::currentDate();
    return QDate(today.year(), today.month(), 1).addMonths(-1);
}

QString ReportFileName(const history::ReportRequest& request) {
    return request.kind == history::ReportKind::kDay
               ? QStringLiteral("日报表-%1.pdf").arg(request.date.toString(Qt::ISODate))
               : QStringLiteral("月报表-%1.pdf")
                     .arg(request.date.toString(QStringLiteral("yyyy-MM")));
}

void PrintReport(QWidget* parent, const ReportDocument& document) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
    printer.setDocName(document.title + QLatin1Char(' ') + document.period);
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("打印%1").arg(document.title));
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    QString error;
    if (!ReportPages(document, printer).PaintAll(printer, &error)) {
        platform::ShowExclamation(parent, QStringLiteral("报表没有打印出来：%1").arg(error));
    }
}

void SaveReportPdf(QWidget* parent, const ReportDocument& document, const QString& suggestedName) {
    const QString path = QFileDialog::getSaveFileName(
        parent, QStringLiteral("报表另存为PDF"), suggestedName, QStringLiteral("PDF 文件 (*.pdf)"));
    QString error;
    if (!path.isEmpty() && !WriteReportPdf(document, path, &error)) {
        platform::ShowExclamation(parent, error);
    }
}

}  // namespace lumacor::reports
